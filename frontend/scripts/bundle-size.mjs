// Prints the sizes of the production build's files and fails when the page's
// bundle (the module script that index.html loads) reaches the size budget.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";

const BUDGET = 552_846;
const dist = new URL("../dist/", import.meta.url).pathname;
const page = readFileSync(join(dist, "index.html"), "utf8");
const entry = /<script type="module"[^>]*src="\/([^"]+)"/.exec(page)?.[1];
if (!entry) throw new Error("index.html names no module script");

for (const file of ["index.html", ...readdirSync(join(dist, "assets")).map((f) => `assets/${f}`)]) {
  const size = statSync(join(dist, file)).size;
  console.log(`${String(size).padStart(9)}  ${file}${file === entry ? "  (bundle)" : ""}`);
}
const size = statSync(join(dist, entry)).size;
console.log(`bundle ${entry}: ${size} bytes (budget: under ${BUDGET})`);
if (size >= BUDGET) {
  console.error("the bundle is over budget");
  process.exit(1);
}
