// A list of the knowledge library's documents, loaded at mount and on demand, and deleting
// one of them (the list is read again whether or not the deletion succeeds). It is null
// until the first answer, and a failed or superseded load leaves it as it was, so the list
// never empties while it reloads.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type DocScope, type Document } from "../../api";

export function useDocuments(scope: DocScope) {
  const [documents, setDocuments] = useState<Document[] | null>(null);
  const scopeKey = JSON.stringify(scope);
  const shown = useRef(true);
  const lastAsked = useRef(0);

  const reload = useCallback(async () => {
    const asked = ++lastAsked.current;
    try {
      const list = await api.listDocuments(JSON.parse(scopeKey) as DocScope);
      if (shown.current && asked === lastAsked.current) setDocuments(list);
    } catch {
      // The list stays as it was.
    }
  }, [scopeKey]);

  useEffect(() => {
    shown.current = true;
    void reload();
    return () => {
      shown.current = false;
    };
  }, [reload]);

  const remove = (id: string) => {
    void api
      .deleteDocument(id)
      .catch(() => undefined)
      .then(reload);
  };

  return { documents, setDocuments, reload, remove };
}
