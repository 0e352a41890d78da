// The start-up sequence of the page: settings and their effects first, then the user's data.
import { api } from "../api";
import { claimCatalogWrite, fetchCatalog, refreshCatalogAtStartup } from "./catalog";
import { applySettings, applyTheme, watchColorScheme } from "./page";
import type { StoreAccess } from "./state";

let running: Promise<void> | null = null;

// Runs once per page load; a second mount of the root view gets the same run.
export function init(store: StoreAccess): Promise<void> {
  running ??= runStartup(store);
  return running;
}

async function runStartup(store: StoreAccess): Promise<void> {
  const { set, get } = store;
  const settings = await api.getSettings();
  applySettings(settings);
  set({ settings });
  watchColorScheme(() => applyTheme(get().settings.theme || "system"));

  const hardwareCall = api.getHardwareInfo();
  const catalogCall = fetchCatalog(false);
  const [hardware, catalog, installed, conversations, assistants] = await Promise.all([
    hardwareCall,
    catalogCall.answer,
    api.listInstalledModels(),
    api.listConversations(),
    api.listAssistants(),
  ]);
  set((state) => ({
    settings,
    hardware,
    catalog: claimCatalogWrite(catalogCall.ticket) ? catalog : state.catalog,
    installed,
    conversations,
    assistants,
    ready: true,
  }));
  refreshCatalogAtStartup(store);
}
