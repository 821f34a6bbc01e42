import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as api from "../backend/api";
import { normalizeAsrLanguage, normalizeLangKey } from "../i18n/speechLanguages";
import { interviewerJobDescription, NewSession } from "./NewSession";

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("interviewer job description", () => {
  it.each([
    ["Sam", "Acme", "SRE", "", "Candidate name: Sam\nCompany: Acme\nJob title: SRE"],
    ["Sam", "", "SRE", "", "Candidate name: Sam\nJob title: SRE"],
    [
      "Sam",
      "Acme",
      "SRE",
      "Go, Rust",
      "Candidate name: Sam\nCompany: Acme\nJob title: SRE\n\nResume:\nGo, Rust",
    ],
    ["", "", "", "Go", "Resume:\nGo"],
    ["", "", "", "", ""],
  ])("name %j, company %j, title %j, résumé %j", (name, company, title, resume, expected) => {
    expect(interviewerJobDescription(name, company, title, resume)).toBe(expected);
  });
});

describe("speech language codes", () => {
  it.each([
    ["de", "de"],
    ["EN", "en"],
    ["pt-BR", "en"],
    ["", "en"],
  ])("normalizes %j to %j", (code, expected) => expect(normalizeAsrLanguage(code)).toBe(expected));

  it.each([
    ["en", "en"],
    ["EN-gb", "en"],
    ["de", undefined],
  ])("maps %j to the on-device model %j", (code, expected) => expect(normalizeLangKey(code)).toBe(expected));

  it("stores English at once when the stored language is not offered", () => {
    localStorage.setItem("qv.language", "EN");
    render(<NewSession initialMode={0} onCancel={() => {}} onSessionReady={() => {}} />);
    expect(localStorage.getItem("qv.language")).toBe("en");
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("en");
  });
});

describe("résumé file", () => {
  function openResumeStep() {
    render(<NewSession initialMode={0} onCancel={() => {}} onSessionReady={() => {}} />);
    fireEvent.change(screen.getByPlaceholderText("Senior Backend Engineer"), { target: { value: "Dev" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    return document.querySelector('input[type="file"]') as HTMLInputElement;
  }
  const choose = (input: HTMLInputElement, file: File) =>
    fireEvent.change(input, { target: { files: [file] } });

  it.each([
    ["cv.doc", 10, "Unsupported file format. Only .txt, .md, .pdf and .docx are allowed."],
    ["cv.txt", 5 * 1024 * 1024 + 1, "File too large. Maximum size is 5MB."],
    ["CV.PDF", 10, "You must be signed in to upload PDF or DOCX resumes."],
  ])("refuses %s of %i bytes", async (name, size, message) => {
    const upload = vi.spyOn(api, "uploadResume");
    const input = openResumeStep();
    choose(input, new File([new Uint8Array(size)], name));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", message);
    expect(upload).not.toHaveBeenCalled();
  });

  it("reads a .markdown file locally and shows its length", async () => {
    const upload = vi.spyOn(api, "uploadResume");
    const input = openResumeStep();
    choose(input, new File(["# Sam\nGo and Rust"], "sam.markdown", { type: "text/markdown" }));
    await screen.findByText("Loaded: sam.markdown (17 chars)");
    expect((screen.getByPlaceholderText("Paste resume text...") as HTMLTextAreaElement).value).toBe(
      "# Sam\nGo and Rust",
    );
    expect(upload).not.toHaveBeenCalled();
  });

  it("uploads a PDF with the stored token and takes the backend's text", async () => {
    localStorage.setItem("qv.token", "tok");
    const upload = vi
      .spyOn(api, "uploadResume")
      .mockResolvedValue({ filename: "server.pdf", resume_text: "Extracted" });
    const input = openResumeStep();
    const file = new File([new Uint8Array(5 * 1024 * 1024)], "cv.pdf", { type: "application/pdf" });
    choose(input, file);
    await screen.findByText("Loaded: server.pdf (9 chars)");
    expect(upload).toHaveBeenCalledWith("tok", file);
  });

  it("Continue with a blank résumé clears the name and the remember box", async () => {
    const input = openResumeStep();
    choose(input, new File(["   "], "blank.txt"));
    await screen.findByText("Loaded: blank.txt (3 chars)");
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(document.querySelectorAll(".qv-summary-row").length).toBeGreaterThan(0));
    const rows = Array.from(document.querySelectorAll(".qv-summary-row")).map((r) => r.textContent);
    expect(rows).toContain("Resume—");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
  });
});
