// Texts for the program's log, which is plain text on disk.

// An address as the log may hold it: its scheme and host alone, since the rest (path,
// query, fragment) may carry what a reply was made to leak. A policy keyword such as
// "inline" or "eval", or no text, stays as it is.
export function addressForLog(address: string): string {
  if (/^[a-z-]*$/.test(address)) return address;
  try {
    const url = new URL(address);
    return url.hostname ? `${url.protocol}//${url.hostname}` : url.protocol;
  } catch {
    return "an unreadable address";
  }
}
