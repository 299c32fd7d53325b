import { describe, expect, it } from "vitest";
import {
  buildMorningCoffeeRequest,
  buildStoryModeRequest,
  buildTextCaptureRequest,
  buildUrlCaptureRequest,
  CAPTURE_TEXT_LIMIT,
  cutCaptureText,
} from "./requests";
import { CAPTURE_TEXT_PROMPT, CAPTURE_URL_PROMPT, MORNING_COFFEE_SYSTEM_PROMPT, STORY_MODE_SYSTEM_PROMPT } from "./prompts";

const now = new Date("2026-03-14T23:30:00-05:00"); // already the 15th in UTC
const catalog = [
  { path: "/v/raw/agent-skills.md", slug: "raw/agent-skills", title: "Agent Skills", tags: ["ai", "agents"], body: "Skills are folders." },
  { path: "/v/home.md", slug: "home", title: "Home", tags: [], body: "" },
];

describe("request builders", () => {
  it.each([
    [
      "morning coffee",
      buildMorningCoffeeRequest("TODAY: 2026-03-14"),
      {
        model: "claude-haiku-4-5-20251001",
        max_tokens: 400,
        system: MORNING_COFFEE_SYSTEM_PROMPT,
        messages: [
          {
            role: "user",
            content: [
              { type: "text", text: "VAULT CONTEXT:\n\nTODAY: 2026-03-14", cache_control: { type: "ephemeral" } },
              { type: "text", text: "Write my morning observation." },
            ],
          },
        ],
      },
    ],
    [
      "story mode",
      buildStoryModeRequest("Why skills?", catalog),
      {
        model: "claude-opus-4-7",
        max_tokens: 1500,
        system: STORY_MODE_SYSTEM_PROMPT,
        messages: [
          {
            role: "user",
            content: [
              {
                type: "text",
                text: "ATLAS CATALOG:\n\n=== [[raw/agent-skills]] — Agent Skills — tags: ai, agents ===\nSkills are folders.\n\n=== [[home]] — Home ===\n",
                cache_control: { type: "ephemeral" },
              },
              { type: "text", text: "QUESTION: Why skills?" },
            ],
          },
        ],
      },
    ],
    [
      "capture of a page",
      buildUrlCaptureRequest("https://ex.com/a?b=1", "A  title", "Body text.", now),
      {
        model: "claude-haiku-4-5-20251001",
        max_tokens: 2000,
        system: CAPTURE_URL_PROMPT,
        messages: [
          {
            role: "user",
            content:
              "URL: https://ex.com/a?b=1\nToday's date: 2026-03-15\nArticle title (from page metadata): A  title\n\n--- ARTICLE TEXT ---\nBody text.\n--- END ARTICLE TEXT ---",
          },
        ],
      },
    ],
    [
      "capture of pasted text with a hint",
      buildTextCaptureRequest("My hint", "line 1\nline 2", now),
      {
        model: "claude-haiku-4-5-20251001",
        max_tokens: 2000,
        system: CAPTURE_TEXT_PROMPT,
        messages: [
          {
            role: "user",
            content: "Today's date: 2026-03-15\nTitle hint (from user): My hint\n\n--- PASTED TEXT ---\nline 1\nline 2\n--- END PASTED TEXT ---",
          },
        ],
      },
    ],
    [
      "capture of pasted text without a hint",
      buildTextCaptureRequest(undefined, "x", now),
      {
        model: "claude-haiku-4-5-20251001",
        max_tokens: 2000,
        system: CAPTURE_TEXT_PROMPT,
        messages: [{ role: "user", content: "Today's date: 2026-03-15\nTitle hint: (none — infer from text)\n\n--- PASTED TEXT ---\nx\n--- END PASTED TEXT ---" }],
      },
    ],
  ])("%s: the exact body, fields in order, nothing else", (_, request, expected) => {
    expect(JSON.stringify(request)).toBe(JSON.stringify(expected));
  });

  it.each([
    ["MORNING_COFFEE_SYSTEM_PROMPT", MORNING_COFFEE_SYSTEM_PROMPT, 901, 10],
    ["STORY_MODE_SYSTEM_PROMPT", STORY_MODE_SYSTEM_PROMPT, 1204, 15],
    ["CAPTURE_URL_PROMPT", CAPTURE_URL_PROMPT, 1231, 26],
    ["CAPTURE_TEXT_PROMPT", CAPTURE_TEXT_PROMPT, 1469, 25],
  ])("%s has its published length and line count", (_, prompt, length, lines) => {
    expect(prompt.length).toBe(length);
    expect(prompt.split("\n")).toHaveLength(lines);
    expect(prompt.endsWith("\n")).toBe(false);
  });

  it.each([
    ["short text stays whole", "abc", "abc"],
    ["150000 characters keep the first 120000", "a".repeat(150000), "a".repeat(CAPTURE_TEXT_LIMIT)],
    ["a surrogate pair across the cut stays out whole", "a".repeat(CAPTURE_TEXT_LIMIT - 1) + "😀tail", "a".repeat(CAPTURE_TEXT_LIMIT - 1)],
  ])("cutCaptureText: %s", (_, text, expected) => {
    expect(cutCaptureText(text)).toBe(expected);
  });
});
