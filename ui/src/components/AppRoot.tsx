// The root view: loading until the start-up sequence ends, then the failure, onboarding or
// the main layout.
import { useEffect, useState } from "react";
import { LogLevel, logToShell, toCommandError } from "../api";
import { OnboardingFlow } from "../features/onboarding/OnboardingFlow";
import { useAppStore } from "../store";
import { MainLayout } from "./MainLayout";
import { LoadingView, StartupFailureView } from "./StartupViews";

let shownLogged = false;

// One line in the program's log when the interface first shows (start-up measurements wait for it).
function useFirstShownLine(ready: boolean, onboarded: boolean) {
  useEffect(() => {
    if (!ready || shownLogged) return;
    shownLogged = true;
    logToShell(LogLevel.info, `interface shown: ${onboarded ? "main layout" : "onboarding"}`);
  }, [ready, onboarded]);
}

export function AppRoot() {
  const ready = useAppStore((state) => state.ready);
  const onboarded = useAppStore((state) => state.settings.onboarded === "true");
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    useAppStore
      .getState()
      .init()
      .catch((error: unknown) => setFailure(toCommandError(error).message));
  }, []);
  useFirstShownLine(ready, onboarded);

  const view = failure !== null ? "failure" : !ready ? "loading" : onboarded ? "main" : "onboarding";
  return (
    <div className="h-full" data-root-view={view}>
      {view === "failure" && <StartupFailureView message={failure ?? ""} />}
      {view === "loading" && <LoadingView />}
      {view === "main" && <MainLayout />}
      {view === "onboarding" && <OnboardingFlow />}
    </div>
  );
}
