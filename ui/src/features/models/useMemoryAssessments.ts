// The memory assessments of the catalogue's files, asked again whenever the machine's
// memory, the number of installed models or the context size changes; a failure gives none.
import { useEffect, useState } from "react";
import { api, type MemoryAssessment } from "../../api";
import { useAppStore } from "../../store";

export function useMemoryAssessments(): MemoryAssessment[] {
  const available = useAppStore((state) => state.hardware?.availableRamBytes);
  const total = useAppStore((state) => state.hardware?.totalRamBytes);
  const installedCount = useAppStore((state) => state.installed.length);
  const contextSize = useAppStore((state) => state.settings.contextSize);
  const [assessments, setAssessments] = useState<MemoryAssessment[]>([]);

  useEffect(() => {
    let current = true;
    api.getMemoryAssessments().then(
      (list) => current && setAssessments(list),
      () => current && setAssessments([]),
    );
    return () => {
      current = false;
    };
  }, [available, total, installedCount, contextSize]);
  return assessments;
}
