// The script injected at document start into the application's page: the page's call
// entry, its callback registry and the marker flag.
#pragma once

#include <string_view>

namespace orvek::shell {

// The name of the script-message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "orvek";

inline constexpr std::string_view kBridgeScript = R"js((() => {
  if (window.__ORVEK__) return;
  if (location.protocol !== "orvek:" || location.host !== "localhost") return;
  const handler = window.webkit.messageHandlers.orvek;
  const callbacks = new Map();
  let nextCallback = 1;

  function invoke(cmd, args = {}, options) {
    void options;
    let message;
    try {
      message = JSON.stringify({ cmd, args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  function registerCallback(fn) {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // The native side pushes channel envelopes here; a callback that has gone is skipped.
  function deliver(id, envelope) {
    const fn = callbacks.get(id);
    if (fn) fn(envelope);
  }

  Object.defineProperty(window, "__ORVEK__", {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  window.__ORVEK_SHELL__ = true;
})();
)js";

}  // namespace orvek::shell
