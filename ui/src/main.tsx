import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { addressForLog, LogLevel, logToShell } from "./api";
import { AppRoot } from "./components/AppRoot";
import { i18n } from "./i18n";
import { applyTheme } from "./store";

// Before anything is drawn: the desktop's colour scheme, until the settings say otherwise.
applyTheme("system");

// A resource the policy blocks is never silent, yet its address is logged only by scheme
// and host.
document.addEventListener("securitypolicyviolation", (event) => {
  logToShell(
    LogLevel.warn,
    `content security policy blocked ${addressForLog(event.blockedURI) || "an inline resource"} (${event.effectiveDirective}) in ${event.sourceFile || event.documentURI}`,
  );
});

createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <AppRoot />
    </I18nextProvider>
  </StrictMode>,
);
