// A started page with the screens' modules, all fresh for the test.
import { answerStartup, defaultSettings } from "./fixtures";
import { loadPage } from "./page";
import { installBridge, type ScriptedBridge } from "./scriptedBridge";

export async function startedScreens(
  configure: (bridge: ScriptedBridge) => void = () => undefined,
  settings: Record<string, string> = { ...defaultSettings, onboarded: "true" },
) {
  const bridge = answerStartup(installBridge(), settings);
  configure(bridge);
  const page = await loadPage();
  await page.useAppStore.getState().init();
  const [chat, sidebar] = await Promise.all([
    import("../../src/features/chat/ChatView"),
    import("../../src/components/Sidebar"),
  ]);
  return { bridge, page, store: page.useAppStore, ChatView: chat.ChatView, Sidebar: sidebar.Sidebar };
}
