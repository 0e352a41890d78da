import { describe, expect, it } from "vitest";
import type { AppStore } from "../../src/store";
import { answerStartup, conversation, message } from "../support/fixtures";
import { loadPage } from "../support/page";
import { installBridge, settle } from "../support/scriptedBridge";

async function startedPage() {
  const bridge = answerStartup(installBridge())
    .answer("list_conversations", [conversation("A"), conversation("B")])
    .answer("create_conversation", conversation("N"))
    .hold("get_messages");
  const page = await loadPage();
  await page.useAppStore.getState().init();
  return { bridge, store: page.useAppStore };
}

const answerFor = (id: string) => [message(`${id}1`, id, "user", `in ${id}`)];

describe("opening conversations", () => {
  it("keeps the last click when the first conversation's messages answer after the second's", async () => {
    const { bridge, store } = await startedPage();
    const openA = store.getState().openConversation("A");
    const openB = store.getState().openConversation("B");
    await settle();
    const [callA, callB] = bridge.pending("get_messages");
    expect([callA!.args, callB!.args]).toEqual([{ conversationId: "A" }, { conversationId: "B" }]);
    callB!.resolve(answerFor("B"));
    await openB;
    callA!.resolve(answerFor("A"));
    await openA;
    expect(store.getState().activeId).toBe("B");
    expect(store.getState().messages).toEqual(answerFor("B"));
  });

  it.each<[string, (store: AppStore) => Promise<unknown>, string | null]>([
    ["a new chat started", (store) => store.newConversation(), "N"],
    ["no conversation chosen", (store) => store.openConversation(null), null],
    ["the local data emptied", (store) => store.reloadLocalData(), null],
  ])("keeps %s while a conversation's messages were on their way", async (_, later, open) => {
    const { bridge, store } = await startedPage();
    const openA = store.getState().openConversation("A");
    await later(store.getState());
    bridge.pending("get_messages")[0]!.resolve(answerFor("A"));
    await openA;
    expect([store.getState().activeId, store.getState().messages]).toEqual([open, []]);
  });
});
