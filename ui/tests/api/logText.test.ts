import { describe, expect, it } from "vitest";
import { addressForLog } from "../../src/api";

describe("addressForLog", () => {
  it.each([
    ["https://evil.example/leak?d=SECRET", "https://evil.example"],
    ["HTTP://User:Pass@Evil.Example:8443/a/b?c=d#e", "http://evil.example"],
    ["http://127.0.0.1:9/x.png", "http://127.0.0.1"],
    ["https://[::1]:8080/x?y", "https://[::1]"],
    ["wss://socket.example/chat?token=SECRET", "wss://socket.example"],
    ["data:image/png;base64,U0VDUkVU", "data:"],
    ["blob:orvek://localhost/1234-5678", "blob:"],
    ["mailto:someone@evil.example?body=SECRET", "mailto:"],
    ["inline", "inline"],
    ["eval", "eval"],
    ["", ""],
    ["not an address SECRET", "an unreadable address"],
  ])("%s is logged as %s", (address, logged) => {
    expect(addressForLog(address)).toBe(logged);
  });
});
