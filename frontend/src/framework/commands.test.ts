// @vitest-environment node
// The front end's declaration of the native interface against the native
// program's own command table and event emissions, and a scan that keeps raw
// command names out of pages and utilities.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { COMMAND_NAMES, EVENT_NAMES } from "./commands";

const ROOT = join(__dirname, "..", "..", "..");
const NATIVE = join(ROOT, "native", "src");
const SRC = join(ROOT, "frontend", "src");

function files(dir: string, keep: (path: string) => boolean): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return files(path, keep);
    return keep(path) ? [path] : [];
  });
}

describe("native interface", () => {
  it("declares exactly the commands of the native command table", () => {
    const table = readFileSync(join(NATIVE, "app", "commands.cc"), "utf8");
    const native = [...table.matchAll(/\{"([a-z_]+)",\s*Runs::\w+,/g)].map((m) => m[1]);
    expect(native).toHaveLength(15);
    expect([...COMMAND_NAMES].sort()).toEqual([...native].sort());
  });

  it("declares exactly the events the native side emits", () => {
    const emitted = new Set<string>();
    for (const path of files(NATIVE, (p) => p.endsWith(".cc") && !p.endsWith("_test.cc"))) {
      for (const m of readFileSync(path, "utf8").matchAll(/\bemit\("([a-z-]+)"/g)) emitted.add(m[1]);
    }
    expect([...EVENT_NAMES].sort()).toEqual([...emitted].sort());
  });

  it("is the only way pages and utilities reach native commands and events", () => {
    const skip = new Set(["framework"]);
    const offenders: string[] = [];
    for (const path of files(SRC, (p) => /\.tsx?$/.test(p) && !/\.test\.tsx?$/.test(p))) {
      const rel = relative(SRC, path);
      if ([...skip].some((s) => rel === s || rel.startsWith(`${s}/`))) continue;
      const text = readFileSync(path, "utf8");
      const imports = text.matchAll(/import\s*\{([^}]*)\}\s*from\s*"[./]*framework[^"]*"/g);
      const names = [...imports].flatMap((m) => m[1].split(",").map((n) => n.trim().split(/\s/)[0]));
      if (names.includes("invoke") || names.includes("listen")) offenders.push(rel);
    }
    expect(offenders).toEqual([]);
  });
});
