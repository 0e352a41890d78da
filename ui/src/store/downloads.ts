// A model download with its progress entry in `downloads`, keyed by the model key.
import { api, modelKeyOf, toCommandError } from "../api";
import type { DownloadEntry, StoreAccess } from "./state";

const fresh: DownloadEntry = { stage: "downloading", downloaded: 0, total: 0, bytesPerSec: 0 };

export async function startDownload({ set, get }: StoreAccess, modelId: string, quant: string): Promise<boolean> {
  const key = modelKeyOf(modelId, quant);
  // Merges `fields` into the entry of the key; without fields the entry goes.
  const update = (fields?: Partial<DownloadEntry>) =>
    set((state) => {
      const downloads = { ...state.downloads };
      if (fields === undefined) delete downloads[key];
      else downloads[key] = { ...(downloads[key] ?? fresh), ...fields };
      return { downloads };
    });

  // A new attempt starts from a clean entry: the error of the last one goes with it.
  set((state) => ({ downloads: { ...state.downloads, [key]: fresh } }));
  try {
    await api.downloadModel(modelId, quant, (event) => {
      if (event.type === "progress") {
        update({ stage: "downloading", downloaded: event.downloaded, total: event.total, bytesPerSec: event.bytesPerSec });
      } else if (event.type === "verifying") {
        update({ stage: "verifying" });
      }
    });
  } catch (failure) {
    const error = toCommandError(failure);
    if (error.code === "cancelled") update();
    else update({ stage: "error", error: error.message });
    return false;
  }
  // The installed list is read before the entry goes, so the card passes from its progress
  // straight to the installed model, without showing the download button in between.
  await get().refreshModels().catch(() => undefined);
  update();
  return true;
}
