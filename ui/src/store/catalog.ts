// Catalogue answers can land out of order (a refresh over the network against a cached
// read); every write keeps the answer of the call that was started last.
import { api, type Catalog } from "../api";
import type { StoreAccess } from "./state";

let started = 0;
let written = 0;

export interface CatalogCall {
  ticket: number;
  answer: Promise<Catalog>;
}

export function fetchCatalog(refresh: boolean): CatalogCall {
  started += 1;
  return { ticket: started, answer: api.getCatalog(refresh) };
}

// True when the answer of `ticket` may be written, and records it as written.
export function claimCatalogWrite(ticket: number): boolean {
  if (ticket <= written) return false;
  written = ticket;
  return true;
}

export function isLatestCatalogWrite(ticket: number): boolean {
  return written === ticket;
}

// The start-up refresh: replaces only the catalogue, then takes the recommended default
// that the new catalogue may have changed from a fresh read of the settings, so no other
// setting changed meanwhile is put back. Neither step can fail the caller.
export function refreshCatalogAtStartup({ set }: StoreAccess): void {
  const call = fetchCatalog(true);
  call.answer
    .then(async (catalog) => {
      if (!claimCatalogWrite(call.ticket)) return;
      set({ catalog });
      const fresh = await api.getSettings();
      if (!isLatestCatalogWrite(call.ticket)) return;
      set((state) => {
        const settings = { ...state.settings };
        delete settings.selectableDefaultModel;
        if (fresh.selectableDefaultModel !== undefined) settings.selectableDefaultModel = fresh.selectableDefaultModel;
        return { settings };
      });
    })
    .catch(() => undefined);
}
