// ESLint for the front end and its browser tests:
// JavaScript's and TypeScript's recommended rules plus React's hooks rules
// (the rules of hooks, effect dependencies and the compiler-backed checks),
// and the folder rules of src: which folder may import which.
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// The folders of src that each folder may not import. Every import inside src
// is relative (there are no path aliases), so another folder is reached by
// climbing out of one's own with "../". The framework imports nothing outside
// itself, and the build-time settings nothing at all.
const NOT_IMPORTED = {
  backend: ["utils", "i18n", "hooks", "session", "components", "pages"],
  utils: ["backend", "i18n", "hooks", "session", "components", "pages"],
  i18n: ["backend", "hooks", "session", "components", "pages"],
  session: ["hooks", "components", "pages"],
  hooks: ["pages"],
  components: ["pages"],
};

// Refuses every import whose path matches: static, re-exported and dynamic,
// type-only ones included.
function refuse(files, regex, message) {
  return {
    files,
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ regex, message }] }],
      // An esquery regular expression ends at its first "/", so "/" is \x2F there.
      "no-restricted-syntax": [
        "error",
        { selector: `ImportExpression[source.value=/${regex.replaceAll("/", "\\x2F")}/]`, message },
      ],
    },
  };
}

const folderRules = [
  refuse(["src/framework/**/*.{ts,tsx}"], "^\\.\\./", "src/framework imports nothing outside itself"),
  refuse(["src/endpoints.ts"], "^\\.", "the build-time settings import nothing of the front end"),
  ...Object.entries(NOT_IMPORTED).map(([folder, refused]) =>
    refuse(
      [`src/${folder}/**/*.{ts,tsx}`],
      `^(\\.\\./)+(${refused.join("|")})(/|$)`,
      `src/${folder} imports none of ${refused.map((f) => `src/${f}`).join(", ")}`,
    ),
  ),
];

export default defineConfig(
  globalIgnores(["dist", "dist-e2e*", "node_modules", "test-results", "playwright-report"]),
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "react-hooks/exhaustive-deps": "error",
    },
  },
  ...folderRules,
  {
    files: ["e2e/**/*.ts", "scripts/**/*.{js,mjs}", "*.config.{js,ts}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
);
