// The name and description a catalogue model shows in the interface language: the Arabic
// ones in Arabic when the catalogue has them.
import type { CatalogModel } from "../../api";

export function localName(model: CatalogModel, language: string): string {
  return language === "ar" && model.nameAr ? model.nameAr : model.name;
}

export function localDescription(model: CatalogModel, language: string): string {
  return language === "ar" && model.descriptionAr ? model.descriptionAr : model.description;
}
