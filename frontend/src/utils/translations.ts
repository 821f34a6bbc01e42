// The translation table, keyed by the English texts. The English map holds the
// English text of every key (the key itself, except where a key only tells two
// uses of one English word apart). Other languages list their own entries and
// fall back to English; Traditional Chinese falls back to Simplified Chinese
// first.

export type Messages = Record<string, string>;

const en: Messages = {
  About: "About",
  "About the role": "About the role",
  Account: "Account",
  "Add the candidate's name and, optionally, a resume so the AI can answer with realistic, specific experience.":
    "Add the candidate's name and, optionally, a resume so the AI can answer with realistic, specific experience.",
  "AI plays the candidate and answers the interviewer's questions captured from system audio.":
    "AI plays the candidate and answers the interviewer's questions captured from system audio.",
  "AI plays the interviewer and asks role-specific questions.":
    "AI plays the interviewer and asks role-specific questions.",
  "Always-on-top so it stays in your peripheral vision":
    "Always-on-top so it stays in your peripheral vision",
  "App language": "App language",
  Appearance: "Appearance",
  "Attach a screenshot": "Attach a screenshot",
  "Attachment (optional, image <= 3 MB)": "Attachment (optional, image <= 3 MB)",
  "Attachment preview": "Attachment preview",
  Back: "Back",
  Billing: "Billing",
  "Bug report": "Bug report",
  "Bug reports, ideas, or just to say hi. A screenshot really helps.":
    "Bug reports, ideas, or just to say hi. A screenshot really helps.",
  Cancel: "Cancel",
  Candidate: "Candidate",
  "Candidate mode": "Candidate mode",
  "Candidate name (optional)": "Candidate name (optional)",
  "Candidate profile": "Candidate profile",
  Catalan: "Catalan",
  "Checking on-device speech model...": "Checking on-device speech model...",
  "Checking session...": "Checking session...",
  "Chinese (Simplified)": "Chinese (Simplified)",
  "Company (optional)": "Company (optional)",
  Continue: "Continue",
  "Creating session...": "Creating session...",
  Croatian: "Croatian",
  Danish: "Danish",
  Dark: "Dark",
  Daylight: "Daylight",
  "Delete account": "Delete account",
  "Delete your account?": "Delete your account?",
  "Deleting...": "Deleting...",
  "Direct Download Edition": "Direct Download Edition",
  "Download ({sizeLabel})": "Download ({sizeLabel})",
  "Download speech model?": "Download speech model?",
  "Downloading speech model...": "Downloading speech model...",
  "Downloading...": "Downloading...",
  Dutch: "Dutch",
  Edition: "Edition",
  Email: "Email",
  English: "English",
  "Feature idea": "Feature idea",
  Feedback: "Feedback",
  Finnish: "Finnish",
  Focused: "Focused",
  French: "French",
  General: "General",
  German: "German",
  Greek: "Greek",
  Hindi: "Hindi",
  Installed: "Installed",
  "Interview setup": "Interview setup",
  "Interviewer mode": "Interviewer mode",
  "Invisible to OBS, QuickTime, screenshot tools": "Invisible to OBS, QuickTime, screenshot tools",
  "Invisible to Zoom, Google Meet, Microsoft Teams screen share":
    "Invisible to Zoom, Google Meet, Microsoft Teams screen share",
  Italian: "Italian",
  Japanese: "Japanese",
  JD: "JD",
  Job: "Job",
  "Job description (paste from LinkedIn / careers page)":
    "Job description (paste from LinkedIn / careers page)",
  "Job title *": "Job title *",
  Korean: "Korean",
  Language: "Language",
  Light: "Light",
  "Loaded: {name} ({count} chars)": "Loaded: {name} ({count} chars)",
  macOS: "macOS",
  Message: "Message",
  Mode: "Mode",
  "Not installed": "Not installed",
  "On-device models keep audio on your Mac and reduce latency. Cloud is used automatically when an on-device model isn't available.":
    "On-device models keep audio on your Mac and reduce latency. Cloud is used automatically when an on-device model isn't available.",
  "On-device transcription isn't supported on this hardware. Cloud will be used for all sessions.":
    "On-device transcription isn't supported on this hardware. Cloud will be used for all sessions.",
  "Opening Copilot window...": "Opening Copilot window...",
  "Optional but recommended - lets the AI cite your real experience.":
    "Optional but recommended - lets the AI cite your real experience.",
  "...or paste resume text": "...or paste resume text",
  "Paste resume text...": "Paste resume text...",
  "Paste the JD here...": "Paste the JD here...",
  Polish: "Polish",
  "Portuguese (Brazil)": "Portuguese (Brazil)",
  Privacy: "Privacy",
  "Privacy Policy": "Privacy Policy",
  Product: "Product",
  Ready: "Ready",
  "Ready status": "Ready",
  "Ready to go": "Ready to go",
  "Remember this resume for next time": "Remember this resume for next time",
  Remove: "Remove",
  Resume: "Resume",
  Role: "Role",
  Romanian: "Romanian",
  Russian: "Russian",
  "Send another": "Send another",
  "Sending...": "Sending...",
  "Set the target role, company, and speech language for this interviewer session.":
    "Set the target role, company, and speech language for this interviewer session.",
  Settings: "Settings",
  Setup: "Setup",
  "Sign out": "Sign out",
  Spanish: "Spanish",
  Speech: "Speech",
  "Speech language": "Speech language",
  "Speech recognition": "Speech recognition",
  "Start interview": "Start interview",
  "Start interview button": "Start interview",
  "Starting...": "Starting...",
  Stealth: "Stealth",
  Support: "Support",
  Swedish: "Swedish",
  System: "System",
  "Target role": "Target role",
  "Target role *": "Target role *",
  Terms: "Terms",
  "Terms of Service": "Terms of Service",
  "Thanks for the feedback": "Thanks for the feedback",
  "The Copilot window is hidden from screen sharing and recording at all times. This is enforced and cannot be disabled accidentally.":
    "The Copilot window is hidden from screen sharing and recording at all times. This is enforced and cannot be disabled accidentally.",
  "This permanently deletes your Quorvel account and all data we hold for it. You will lose any remaining minutes and this cannot be undone.":
    "This permanently deletes your Quorvel account and all data we hold for it. You will lose any remaining minutes and this cannot be undone.",
  "Tip: press": "Tip: press",
  "to hide the window instantly (works any time it has focus).":
    "to hide the window instantly (works any time it has focus).",
  "To transcribe your microphone on-device faster, Quorvel needs to download the {languageLabel} speech recognition model ({sizeLabel}).":
    "To transcribe your microphone on-device faster, Quorvel needs to download the {languageLabel} speech recognition model ({sizeLabel}).",
  Turkish: "Turkish",
  Type: "Type",
  "Type {confirmation} to confirm.": "Type {confirmation} to confirm.",
  Ukrainian: "Ukrainian",
  "Upload (.txt / .md / .pdf / .docx)": "Upload (.txt / .md / .pdf / .docx)",
  "Uploading...": "Uploading...",
  "Used to tailor AI suggestions. Job description is optional but improves quality.":
    "Used to tailor AI suggestions. Job description is optional but improves quality.",
  "Verifying your sign-in before opening Quorvel.": "Verifying your sign-in before opening Quorvel.",
  Version: "Version",
  Vietnamese: "Vietnamese",
  "We read every message. If a reply is needed, we'll email you back at {email}.":
    "We read every message. If a reply is needed, we'll email you back at {email}.",
  Website: "Website",
  "What happened, or what would you like to see?": "What happened, or what would you like to see?",
};

const ja: Messages = {};
const zhCN: Messages = {};
const zhTW: Messages = {};
const de: Messages = {};
const es: Messages = {};
const ar: Messages = {};
const fr: Messages = {};
const ru: Messages = {};
const vi: Messages = {};

export const TRANSLATIONS: Record<string, Messages> = {
  en,
  ja: { ...en, ...ja },
  "zh-CN": { ...en, ...zhCN },
  "zh-TW": { ...en, ...zhCN, ...zhTW },
  de: { ...en, ...de },
  es: { ...en, ...es },
  ar: { ...en, ...ar },
  fr: { ...en, ...fr },
  ru: { ...en, ...ru },
  vi: { ...en, ...vi },
};
