// Fresh page modules for a test (the setup resets the module registry before each one).
export async function loadPage() {
  const [store, api, i18n, texts, direction] = await Promise.all([
    import("../../src/store"),
    import("../../src/api"),
    import("../../src/i18n"),
    import("../../src/i18n/texts"),
    import("../../src/i18n/direction"),
  ]);
  return { ...store, ...api, ...i18n, ...texts, ...direction };
}
