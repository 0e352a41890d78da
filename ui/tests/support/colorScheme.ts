// jsdom has no matchMedia: a stand-in whose dark-scheme answer a test can change.
type Listener = (event: { matches: boolean }) => void;

let dark = false;
const listeners = new Set<Listener>();

function query(media: string) {
  const isDarkQuery = media === "(prefers-color-scheme: dark)";
  return {
    media,
    get matches() {
      return isDarkQuery && dark;
    },
    addEventListener: (_type: string, listener: Listener) => {
      if (isDarkQuery) listeners.add(listener);
    },
    removeEventListener: (_type: string, listener: Listener) => listeners.delete(listener),
    onchange: null,
    addListener: () => undefined,
    removeListener: () => undefined,
    dispatchEvent: () => false,
  };
}

Object.defineProperty(window, "matchMedia", { configurable: true, value: query });

// The desktop switches its scheme: every listener hears of it.
export function setColorScheme(scheme: "light" | "dark"): void {
  dark = scheme === "dark";
  listeners.forEach((listener) => listener({ matches: dark }));
}

// A new page on a desktop in `scheme`: the listeners of the last page are gone.
export function resetColorScheme(scheme: "light" | "dark" = "light"): void {
  listeners.clear();
  dark = scheme === "dark";
}
