// Every test starts from a fresh page: new modules (so one-per-page state starts over), a
// clean document element and a desktop in the light colour scheme.
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { resetColorScheme } from "./colorScheme";

// ctest runs this suite beside the native tests: on a busy machine a render can take far
// longer than the library's default second, and only a failing wait ever reaches this limit.
configure({ asyncUtilTimeout: 30000 });

beforeEach(() => {
  vi.resetModules();
  resetColorScheme();
  const root = document.documentElement;
  root.className = "";
  root.removeAttribute("data-theme");
  root.lang = "ar";
  root.dir = "rtl";
  delete window.__ORVEK__;
  delete window.__ORVEK_SHELL__;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
