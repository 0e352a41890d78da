// The native picker for files to add to the knowledge library, offering only the kinds the
// import reads; the chosen paths, none when the user cancels.
import { api, openDialog } from "../../api";

export async function chooseKnowledgeFiles(filterName: string): Promise<string[]> {
  const extensions = await api.supportedFileTypes();
  const chosen = await openDialog({ multiple: true, filters: [{ name: filterName, extensions }] });
  if (chosen === null || chosen === undefined) return [];
  return Array.isArray(chosen) ? chosen : [chosen];
}
