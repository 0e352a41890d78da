// The models onboarding offers: the recommended chat model file and the file-search model,
// looked up in the catalogue, with their keys.
import { modelKeyOf, type Catalog, type CatalogFile, type CatalogModel, type Recommendation } from "../../api";

export interface OnboardingModels {
  recommended: CatalogModel | null;
  recommendedKey: string | null;
  search: CatalogModel | null;
  searchFile: CatalogFile | null;
  searchKey: string | null;
}

export function onboardingModels(catalog: Catalog | null, recommendation: Recommendation | null): OnboardingModels {
  const find = (id: string | undefined) => catalog?.models.find((model) => model.id === id) ?? null;
  const search = find(catalog?.defaultEmbeddingModel);
  const searchFile = search?.files[0] ?? null;
  return {
    recommended: find(recommendation?.modelId),
    recommendedKey: recommendation ? modelKeyOf(recommendation.modelId, recommendation.quant) : null,
    search,
    searchFile,
    searchKey: search && searchFile ? modelKeyOf(search.id, searchFile.quant) : null,
  };
}
