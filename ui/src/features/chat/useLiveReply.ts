// The reply streaming in a conversation, for drawing. Its start and end show at once, in
// the same update as the stored messages; the deltas in between redraw at most once per
// animation frame, always with the newest text.
import { useEffect, useState } from "react";
import { useAppStore, type StreamingReply } from "../../store";

export function useLiveReply(conversationId: string | null): StreamingReply | null {
  const present = useAppStore(
    (state) => conversationId !== null && state.streaming !== null && state.streaming.conversationId === conversationId,
  );
  const [, redraw] = useState(0);
  useEffect(() => {
    let frame = 0;
    const unsubscribe = useAppStore.subscribe((state, previous) => {
      if (state.streaming === previous.streaming || state.streaming === null || frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        redraw((count) => count + 1);
      });
    });
    return () => {
      unsubscribe();
      cancelAnimationFrame(frame);
    };
  }, []);
  const streaming = useAppStore.getState().streaming;
  return present && streaming !== null && streaming.conversationId === conversationId ? streaming : null;
}
