// Window `main`, its web view, the asset scheme, the page bridge and the navigation rules.
// Everything here runs on the GTK main thread.
#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "shell/application_impl.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_script.hpp"
#include "shell/log_address.hpp"
#include "shell/opener_scope.hpp"

namespace orvek::shell {
namespace {

// The scheme the page is served from; create_web_context registers it and marks it secure and
// CORS-enabled.
constexpr const char* kScheme = "orvek";
constexpr std::string_view kAppOrigin = "orvek://localhost";
constexpr std::string_view kForeignBridgeMessage = "bridge messages are accepted only from the application's page";
constexpr std::string_view kUnanswered = "the command ended without an answer";

std::string dump(const nlohmann::ordered_json& value) {
  // Compact output with no indentation and ensure_ascii off. Invalid UTF-8 is replaced instead of
  // throwing, so an answer with bad text still reaches the page.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_app_uri(std::string_view uri) {
  return uri == kAppOrigin || (uri.starts_with(kAppOrigin) && uri.substr(kAppOrigin.size()).starts_with('/'));
}

// Answers one bridge message; any thread may answer, the reply itself happens on the
// main thread through the ordered queue.
class BridgeResponder final : public Responder {
 public:
  // Takes its own references to the reply and the JS context. They are released only in the
  // callback that answer posts, and the destructor makes sure answer runs.
  BridgeResponder(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply, JSCContext* context)
      : queue_(std::move(queue)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A command that drops its responder without answering still settles the page's call, with
  // kUnanswered as the error.
  ~BridgeResponder() override {
    if (!answered_) reject(std::string(kUnanswered));
  }

  // The page receives {"ok":true,"value":...} or {"ok":false,"error":...} as one JSON string.
  void resolve(nlohmann::ordered_json result) override { answer({{"ok", true}, {"value", std::move(result)}}); }
  void reject(nlohmann::ordered_json error) override { answer({{"ok", false}, {"error", std::move(error)}}); }

 private:
  void answer(const nlohmann::ordered_json& envelope) {
    // exchange lets the first answer win from any thread; later resolve or reject calls, the
    // destructor's included, do nothing.
    if (answered_.exchange(true)) return;
    // The envelope is dumped now, on the answering thread; only the WebKit calls wait for the main
    // queue.
    queue_->post([reply = reply_, context = context_, text = dump(envelope)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      // These unrefs balance the references taken in the constructor.
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::shared_ptr<MainQueue> queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

// Pushes channel envelopes into the page that made the call, and only into that page.
class BridgeChannelSink final : public ChannelSink {
 public:
  // The page's generation is captured at construction, so a sink made for one page load never
  // writes into a later one.
  BridgeChannelSink(std::shared_ptr<MainQueue> queue, std::shared_ptr<PageHandle> page, WebKitWebView* view)
      : queue_(std::move(queue)), page_(std::move(page)), generation_(page_->generation), view_(view) {}

  bool deliver(std::uint64_t callback_id, nlohmann::ordered_json envelope) override {
    // False tells the caller the page is gone or replaced. The check is repeated in the posted
    // task, because the page may change before that task runs.
    if (!showing()) return false;
    // The script first tests window.__ORVEK__, so a page without the bridge object ignores the
    // event.
    auto script = fmt::format("window.__ORVEK__&&window.__ORVEK__.__deliver({},{});", callback_id, dump(envelope));
    queue_->post([page = page_, generation = generation_, view = view_, script = std::move(script)] {
      if (!page->alive || page->generation != generation) return;
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
    return true;
  }

 private:
  bool showing() const { return page_->alive && page_->generation == generation_; }

  std::shared_ptr<MainQueue> queue_;
  std::shared_ptr<PageHandle> page_;
  std::uint64_t generation_;
  WebKitWebView* view_;  // touched on the main thread only, while the page is alive
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& impl = *static_cast<Application::Impl*>(data);
  // The responder is made first, so every path below, refusals included, answers through it.
  auto responder = std::make_shared<BridgeResponder>(impl.queue, reply, jsc_value_get_context(value));
  // Messages are refused once the view is gone or while its address is outside the app origin. A
  // null URI is compared as "", which fails is_app_uri.
  if (impl.view == nullptr || !is_app_uri(webkit_web_view_get_uri(impl.view) ? webkit_web_view_get_uri(impl.view) : "")) {
    responder->reject(std::string(kForeignBridgeMessage));
    return TRUE;
  }
  // Starts as the malformed-message error, which stands when the value is not a string.
  std::expected<BridgeMessage, std::string> message = std::unexpected(std::string(kMalformedBridgeMessage));
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // jsc_value_to_string returns a newly allocated string, freed right after parsing.
    message = parse_bridge_message(text);
    g_free(text);
  }
  if (!message) {
    responder->reject(message.error());
    return TRUE;
  }
  Invocation call;
  call.command = std::move(message->command);
  call.arguments = std::move(message->arguments);
  call.responder = std::move(responder);
  // Channels created by this command push into the page that is current at this moment.
  call.channels = std::make_shared<BridgeChannelSink>(impl.queue, impl.page, impl.view);
  impl.dispatch(call);
  // TRUE marks the message as handled; the reply comes later through the responder.
  return TRUE;
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  // Every refusal by the scheme handler is reported as G_IO_ERROR_NOT_FOUND with its message.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<Application::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_uri(uri)) {
    finish_with_error(request, "unknown address");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request with no path is served as "/".
  auto served = serve_asset(*impl.context.assets, path != nullptr ? path : "/", impl.context.content_security_policy);
  if (!served) {
    spdlog::error("cannot serve {}: {}", uri, error_display(served.error()));
    finish_with_error(request, error_display(served.error()));
    return;
  }
  // The body is moved to the heap without copying and deleted by the GBytes free function when the
  // last reference goes.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream length passed is the body's size in bytes.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string content_type(served->content_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header is set only when serve_asset returned a policy.
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A user's primary click on a link (no Meta or Alt) to a mailto, tel, http or https
// address goes to the system handler instead of the window.
void open_clicked_link_externally(Application::Impl& impl, WebKitNavigationAction* action, const char* uri) {
  // Acts only when the opener plug-in is registered; otherwise a refused link opens nowhere.
  if (!impl.has_plugin("opener")) return;
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return;
  // Button 1 is the primary button, so middle and right clicks are refused without opening
  // anything.
  if (webkit_navigation_action_get_mouse_button(action) != 1) return;
  if ((webkit_navigation_action_get_modifiers(action) & (GDK_META_MASK | GDK_MOD1_MASK)) != 0) return;
  const char* scheme = g_uri_peek_scheme(uri);
  if (scheme == nullptr || !is_external_link_scheme(scheme)) return;  // interned, not freed
  // The link is refused in the window either way; on_decide_policy ignores the decision after this
  // call.
  static_cast<void>(impl.owner->open_url(uri));  // a link it does not open, it logs
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Response decisions are left to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto& impl = *static_cast<Application::Impl*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr) uri = "";
  // Only navigation actions within the app origin go ahead; a new-window action is refused even
  // for an app address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) return FALSE;
  // Leaving the application's origin, or opening a new window: refused.
  open_clicked_link_externally(impl, action, uri);
  // Logged through address_for_log instead of the raw URI.
  spdlog::info("navigation refused: {}", address_for_log(uri));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning null means no web view is created for window.open or target="_blank".
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& impl = *static_cast<Application::Impl*>(data);
  // On commit the new page takes over: raising the generation makes every BridgeChannelSink built
  // for the old page stop delivering.
  if (event == WEBKIT_LOAD_COMMITTED) ++impl.page->generation;  // channels of the old page stop here
  if (event == WEBKIT_LOAD_FINISHED) {
    spdlog::info("page loaded: {}", webkit_web_view_get_uri(view));
    // This is where window-shown hooks run, such as the updater's discard of the previous copy, at
    // each finished load.
    impl.run_window_shown_hooks();
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& impl = *static_cast<Application::Impl*>(data);
  // A dead web process invalidates the channels, just as a new page load does.
  ++impl.page->generation;
  // Any reason other than a crash is logged as the memory limit.
  spdlog::error("the page's process ended ({})", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit");
}

void on_close_request(WebKitWebView*, gpointer data) {
  auto& impl = *static_cast<Application::Impl*>(data);
  // A close request from the page destroys the GTK window, which leads to on_window_destroyed.
  if (impl.window != nullptr) gtk_widget_destroy(impl.window);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto& impl = *static_cast<Application::Impl*>(data);
  // alive false stops every channel sink, and a null view makes on_bridge_message refuse further
  // messages.
  impl.page->alive = false;
  impl.window = nullptr;
  impl.view = nullptr;
  // The process quits with whatever exit_code holds at this point.
  impl.quit(impl.exit_code);
}

// The page's alert and confirm boxes as native message dialogs.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto& impl = *static_cast<Application::Impl*>(data);
  // FALSE leaves the dialog to WebKit's own handling: without the dialog plug-in, under
  // automation, and for dialog types other than alert and confirm.
  if (!impl.has_plugin("dialog") || webkit_web_view_is_controlled_by_automation(view)) return FALSE;
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(impl.window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), impl.context.main_window().title.c_str());
  // The dialog is referenced because the box answers after this handler returns; the response
  // callback closes and unreferences it.
  webkit_script_dialog_ref(dialog);
  // The lambda captures nothing, so unary + turns it into a plain function pointer that G_CALLBACK
  // accepts.
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, int response, gpointer pending) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(pending);
                     if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       // Only OK confirms; Cancel or closing the box gives false.
                       webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
                     }
                     webkit_script_dialog_close(script_dialog);
                     webkit_script_dialog_unref(script_dialog);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  // Automation sessions drive the existing view instead of creating another.
  return static_cast<Application::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& impl = *static_cast<Application::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl.context.package.product_name.c_str());
  const auto& version = impl.context.package.version;
  // The session reports the package's product name and its major, minor and patch numbers.
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

}  // namespace

Status create_web_context(Application::Impl& impl) {
  // WebKit keeps its storage and caches inside the shell's own directories, so a
  // development or test profile never shares them with production.
  const auto data_dir = (impl.directories.local_data / "webkit").string();
  const auto cache_dir = (impl.directories.cache / "webkit").string();
  // If either directory is empty the whole context is refused, so WebKit never gets a path of just
  // "webkit".
  if (impl.directories.local_data.empty() || impl.directories.cache.empty()) {
    return std::unexpected(shell_error("the shell's local data and cache directories are not set"));
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  impl.web_context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager, so this one is dropped.
  g_object_unref(manager);

  // &impl is passed as callback data, so the Impl must outlive the web context.
  webkit_web_context_register_uri_scheme(impl.web_context, kScheme, on_scheme_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  // The scheme counts as a secure origin and may take part in CORS, like https.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (impl.automation) {
    webkit_web_context_set_automation_allowed(impl.web_context, TRUE);
    g_signal_connect(impl.web_context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }

  impl.content_manager = webkit_user_content_manager_new();
  const std::string script(kBridgeScript);
  // Injected at document start and into the top frame only, so subframes get no bridge script.
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl.content_manager, bridge);
  webkit_user_script_unref(bridge);
  const std::string handler(kBridgeHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(impl.content_manager, handler.c_str(),
                                                                              nullptr)) {
    return std::unexpected(shell_error("cannot register the page bridge"));
  }
  // The detailed signal name carries the handler's name, so on_bridge_message receives only this
  // handler's messages.
  const auto signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(impl.content_manager, signal.c_str(), G_CALLBACK(on_bridge_message), &impl);
  return {};
}

void create_main_window(Application::Impl& impl) {
  const auto& config = impl.context.main_window();

  WebKitSettings* settings = webkit_settings_new();
  // Together with on_create_web_view and the decide-policy refusal, pages cannot open windows.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The view uses the context and content manager made by create_web_context, which must therefore
  // run first.
  impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context, "user-content-manager",
                                           impl.content_manager, "settings", settings, "is-controlled-by-automation",
                                           impl.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry limits{};
  limits.min_width = static_cast<int>(config.min_width);
  limits.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  // The icon is read as RGBA with 8 bits per channel, kWindowIconSize pixels square and 4 bytes
  // per pixel per row. No destroy function is given, so window_icon must hold that many bytes and
  // outlive the pixbuf.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(impl.context.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             kWindowIconSize, kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl.view));

  // Signals are connected before the load starts, so the first load's events are seen.
  g_signal_connect(impl.window, "destroy", G_CALLBACK(on_window_destroyed), &impl);
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(impl.view, "create", G_CALLBACK(on_create_web_view), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);
  g_signal_connect(impl.view, "close", G_CALLBACK(on_close_request), &impl);
  g_signal_connect(impl.view, "script-dialog", G_CALLBACK(on_script_dialog), &impl);

  const auto url = fmt::format("{}/{}", kAppOrigin, config.url);
  webkit_web_view_load_uri(impl.view, url.c_str());
  // When visible is false the window stays hidden, but the page still loads.
  if (config.visible) gtk_widget_show_all(impl.window);
  if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(impl.view));
}

}  // namespace orvek::shell
