// The streamed answers' expected renderings are react-markdown's own: the
// program's tests and benchmark compare what the overlay shows with them.
import ReactMarkdown from "react-markdown";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import table from "./fixtures/streamed-answers.json";

describe("streamed-answers.json", () => {
  it.each(table.map((a) => [a.name, a.text, a.html]))("%s is rendered as its html", (_, text, html) => {
    expect(renderToStaticMarkup(<ReactMarkdown>{text}</ReactMarkdown>)).toBe(html);
  });
});
