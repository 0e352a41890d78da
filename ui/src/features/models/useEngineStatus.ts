// The engine's status while the models screen is shown: asked at mount and every 3 s after,
// one request at a time; a failed request keeps the last status. A status the screen sets
// itself (after unloading or installing) wins over an answer to a request sent before it.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type EngineStatus } from "../../api";

export const kEngineStatusPollMs = 3000;

export function useEngineStatus(): [EngineStatus | null, (status: EngineStatus) => void] {
  const [status, setStatus] = useState<EngineStatus | null>(null);
  const replaced = useRef(0);

  useEffect(() => {
    let shown = true;
    let asking = false;
    const poll = () => {
      if (asking) return;
      asking = true;
      const before = replaced.current;
      api
        .getEngineStatus()
        .then((answer) => {
          if (shown && before === replaced.current) setStatus(answer);
        })
        .catch(() => undefined)
        .finally(() => {
          asking = false;
        });
    };
    poll();
    const timer = setInterval(poll, kEngineStatusPollMs);
    return () => {
      shown = false;
      clearInterval(timer);
    };
  }, []);

  const replace = useCallback((next: EngineStatus) => {
    replaced.current += 1;
    setStatus(next);
  }, []);
  return [status, replace];
}
