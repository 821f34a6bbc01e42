// Browser tests of the built front end (a development build served by
// `vite preview`) against the development backend, in Debian's Chromium. The
// desktop bridge is faked per page (e2e/fakeBridge.ts).
import { defineConfig } from "@playwright/test";

const BACKEND_PORT = Number(process.env.E2E_BACKEND_PORT ?? 8797);
const PREVIEW_PORT = Number(process.env.E2E_PREVIEW_PORT ?? 4187);

export const API = `http://127.0.0.1:${BACKEND_PORT}`;

export default defineConfig({
  testDir: "e2e",
  workers: 1,
  reporter: "list",
  // Bounds for a machine whose every core is busy; a passing wait ends at its
  // condition, long before them.
  timeout: 120_000,
  expect: { timeout: 30_000 },
  use: {
    baseURL: `http://127.0.0.1:${PREVIEW_PORT}`,
    browserName: "chromium",
    launchOptions: {
      executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    },
  },
  webServer: [
    {
      command: "node ../devserver/server.js",
      env: { PORT: String(BACKEND_PORT), MANIFEST_VERSION: "1.3.0" },
      url: `${API}/desktop/latest.json`,
      reuseExistingServer: false,
    },
    {
      command: `npx vite build --mode development --outDir dist-e2e-${PREVIEW_PORT} && npx vite preview --outDir dist-e2e-${PREVIEW_PORT} --port ${PREVIEW_PORT}`,
      env: { VITE_DEV_BACKEND_PORT: String(BACKEND_PORT) },
      url: `http://127.0.0.1:${PREVIEW_PORT}/`,
      reuseExistingServer: false,
      timeout: 120_000,
    },
  ],
});
