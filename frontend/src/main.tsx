import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { isDesktop, getCurrentWindow } from "./framework";

function Root() {
  const label = isDesktop() ? getCurrentWindow().label : "browser";
  return <p id="window-label">{label}</p>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
