// @vitest-environment node
// The folder rules of eslint.config.js, put to imports planted in each folder:
// every refused kind of import is refused, and the imports the layout allows
// pass.
import { ESLint } from "eslint";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: fileURLToPath(new URL("../..", import.meta.url)) });

async function refusals(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(`${code}\n`, { filePath: `src/${file}` });
  return result.messages
    .filter((m) => m.ruleId === "no-restricted-imports" || m.ruleId === "no-restricted-syntax")
    .map((m) => m.message);
}

describe("front-end folder rules", () => {
  it.each([
    ["backend/planted.ts", 'import "../utils/storage";'],
    ["backend/planted.ts", 'import type { Route } from "../pages/Home";'],
    ["utils/planted.ts", 'import "../backend/api";'],
    ["utils/planted.ts", 'export { CopilotSession } from "../session/copilotSession";'],
    ["utils/planted.ts", 'void import("../components/TopBar");'],
    ["utils/nested/planted.ts", 'import "../../pages/Home";'],
    ["i18n/planted.ts", 'import "../backend/api";'],
    ["session/planted.ts", 'import "../hooks/useHeldSteps";'],
    ["hooks/planted.ts", 'import "../pages/Home";'],
    ["components/copilot/planted.tsx", 'import "../../pages/Copilot";'],
    ["framework/planted.ts", 'import "../utils/platform";'],
    ["endpoints.ts", 'import "./utils/storage";'],
  ])("%s may not have %s", async (file, code) => {
    expect(await refusals(file, code)).toHaveLength(1);
  });

  it.each([
    ["backend/planted.ts", 'import "./api"; import "../framework"; import "../endpoints";'],
    ["utils/planted.ts", 'import "./storage"; import "../framework"; import "../endpoints";'],
    ["session/planted.ts", 'import "../backend/ws"; import "../utils/asr"; import "../framework";'],
    ["components/copilot/planted.tsx", 'import "../../session/copilotSession"; import "../Icons";'],
    [
      "pages/settings/planted.tsx",
      'import "../../components/TopBar"; import "../Home"; import "../../hooks/x";',
    ],
    ["App.tsx", 'import "./pages/Home"; import "./backend/api";'],
  ])("%s may have %s", async (file, code) => {
    expect(await refusals(file, code)).toEqual([]);
  });
});
