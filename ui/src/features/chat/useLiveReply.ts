// The reply streaming in a conversation, for drawing. Its start and end show at once, in
// the same update as the stored messages; the deltas in between redraw at most once per
// animation frame, always with the newest text. A window whose frames stall (hidden, or not
// yet configured) still gets its text every 100 ms.
import { useEffect, useState } from "react";
import { useAppStore, type StreamingReply } from "../../store";

const kLongestWaitMs = 100;

export function useLiveReply(conversationId: string | null): StreamingReply | null {
  const present = useAppStore(
    (state) => conversationId !== null && state.streaming !== null && state.streaming.conversationId === conversationId,
  );
  const [, redraw] = useState(0);
  useEffect(() => {
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let pending = false;
    const draw = () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      pending = false;
      redraw((count) => count + 1);
    };
    const unsubscribe = useAppStore.subscribe((state, previous) => {
      if (state.streaming === previous.streaming || state.streaming === null || pending) return;
      pending = true;
      frame = requestAnimationFrame(draw);
      timer = setTimeout(draw, kLongestWaitMs);
    });
    return () => {
      unsubscribe();
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  const streaming = useAppStore.getState().streaming;
  return present && streaming !== null && streaming.conversationId === conversationId ? streaming : null;
}
