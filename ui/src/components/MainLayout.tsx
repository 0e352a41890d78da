// The sidebar at the start side beside the main column, which holds the update banner over
// the screen named by `view`. Only that screen is mounted, so leaving one ends its timers
// and local state.
import type { ComponentType } from "react";
import { AssistantsPage } from "../features/assistants/AssistantsPage";
import { ChatView } from "../features/chat/ChatView";
import { KnowledgePage } from "../features/knowledge/KnowledgePage";
import { ModelsPage } from "../features/models/ModelsPage";
import { SettingsPage } from "../features/settings/SettingsPage";
import { useAppStore, type View } from "../store";
import { Sidebar } from "./Sidebar";
import { Toast } from "./Toast";
import { UpdateBanner } from "./UpdateBanner";

const screens: Record<View, ComponentType> = {
  chat: ChatView,
  assistants: AssistantsPage,
  knowledge: KnowledgePage,
  models: ModelsPage,
  settings: SettingsPage,
};

export function MainLayout() {
  const view = useAppStore((state) => state.view);
  const Screen = screens[view];
  return (
    <div className="flex h-full overflow-hidden">
      <Sidebar />
      <main className="flex min-w-0 flex-1 flex-col">
        <UpdateBanner />
        <div className="min-h-0 flex-1" data-view={view}>
          <Screen key={view} />
        </div>
      </main>
      <Toast />
    </div>
  );
}
