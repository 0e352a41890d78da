// Plain text of rendered children, and the one check that lets a citation's address become
// a link.
import { isValidElement, type ReactNode } from "react";

export function nodeText(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(nodeText).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return nodeText(node.props.children);
  return "";
}

export function safeLinkUrl(url: string | null | undefined): string | null {
  return url && /^https?:\/\//iu.test(url) ? url : null;
}
