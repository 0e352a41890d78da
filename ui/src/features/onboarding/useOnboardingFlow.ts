// The state of the welcome steps: the step, the recommendation, the file-search choice, the
// download's error and the engine back-end found, with the downloads that lead to "done".
import { useEffect, useRef, useState } from "react";
import { api, type Recommendation } from "../../api";
import { useAppStore } from "../../store";
import { onboardingModels, type OnboardingModels } from "./onboardingModels";

export type OnboardingStep = "welcome" | "hardware" | "download" | "done";

// A failed download of the recommended model: the store's message, or none after a
// cancellation (the step then shows the generic text).
export interface DownloadFailure {
  message: string | null;
}

export interface OnboardingFlow extends OnboardingModels {
  step: OnboardingStep;
  recommendation: Recommendation | null;
  withSearch: boolean;
  error: DownloadFailure | null;
  backend: string | null;
  setWithSearch(on: boolean): void;
  goTo(step: OnboardingStep): void;
  download(): Promise<void>;
  cancel(): void;
  finish(): Promise<void>;
}

const ignore = () => undefined;

function isInstalled(key: string | null): boolean {
  return key !== null && useAppStore.getState().installed.some((model) => model.key === key);
}

export function useOnboardingFlow(): OnboardingFlow {
  const catalog = useAppStore((state) => state.catalog);
  const engineBackend = useAppStore((state) => state.hardware?.engineBackend);
  const [step, setStep] = useState<OnboardingStep>("welcome");
  const [recommendation, setRecommendation] = useState<Recommendation | null>(null);
  const [withSearch, setWithSearch] = useState(true);
  const [error, setError] = useState<DownloadFailure | null>(null);
  const [backend, setBackend] = useState<string | null>(null);
  const models = onboardingModels(catalog, recommendation);

  // The step as the last action set it, for the awaits of a download to look at.
  const stepNow = useRef<OnboardingStep>(step);
  const goTo = (next: OnboardingStep) => {
    stepNow.current = next;
    setStep(next);
  };
  const run = useRef(0);

  useEffect(() => {
    let current = true;
    api
      .getRecommendation()
      .catch(() => null)
      .then((answer) => {
        if (current) setRecommendation(answer ?? null);
      });
    return () => {
      current = false;
    };
  }, [catalog]);

  // The engine is prepared while the machine is shown; an answer after the step was left
  // is dropped.
  const onHardware = step === "hardware";
  useEffect(() => {
    if (!onHardware) return;
    let current = true;
    api
      .prepareEngine()
      .then(
        (status) => status.backend,
        () => engineBackend || "cpu",
      )
      .then((found) => {
        if (current) setBackend(found);
      });
    return () => {
      current = false;
    };
  }, [onHardware, engineBackend]);

  // The recommended model unless installed, then the file-search model when chosen and
  // missing (its outcome does not matter), then "done". Only a run that is still the latest
  // and still on "download" changes the step: cancel and back end a run.
  const download = async () => {
    if (!recommendation) return;
    const mine = ++run.current;
    const stillShown = () => run.current === mine && stepNow.current === "download";
    const { recommendedKey, search, searchFile, searchKey } = models;
    const store = useAppStore.getState;
    setError(null);
    goTo("download");

    const ready =
      isInstalled(recommendedKey) ||
      (await store().startDownload(recommendation.modelId, recommendation.quant).catch(() => false));
    if (!stillShown()) return;
    if (!ready) {
      setError({ message: (recommendedKey && store().downloads[recommendedKey]?.error) || null });
      return;
    }
    if (withSearch && search && searchFile && !isInstalled(searchKey)) {
      await store().startDownload(search.id, searchFile.quant).catch(() => false);
      if (!stillShown()) return;
    }
    goTo("done");
  };

  const cancel = () => {
    goTo("hardware");
    const { cancelDownload } = useAppStore.getState();
    const { recommendedKey, searchKey } = models;
    void (async () => {
      if (recommendedKey) await cancelDownload(recommendedKey).catch(ignore);
      if (searchKey) await cancelDownload(searchKey).catch(ignore);
    })();
  };

  const finish = async () => {
    const { updateSetting, newConversation } = useAppStore.getState();
    await updateSetting("onboarded", "true");
    await newConversation();
  };

  return { ...models, step, recommendation, withSearch, error, backend, setWithSearch, goTo, download, cancel, finish };
}
