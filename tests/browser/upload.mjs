// upload.mjs - one visitor at a form with a file field, in headless
// Chromium: open the page, type the fields, choose the file, send, and
// report where the browser landed.
//
// Usage: node upload.mjs PAGE_URL FIELDS_JSON FILE SCREENSHOT.png
//   FIELDS_JSON: {"name": ..., ...}, what the visitor types into the fields
//   of those names; FILE goes into the form's file field.
// Prints one JSON object {url, text} describing the final page and keeps a
// screenshot of it. The caller judges the result.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

// Debian's Chromium, never a downloaded one; nothing of an earlier run in the profile.
const chromiumFlags = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

async function main() {
  const [pageUrl, fieldsJson, file, screenshot] = process.argv.slice(2);
  if (!pageUrl || !fieldsJson || !file || !screenshot) {
    console.error("usage: node upload.mjs PAGE_URL FIELDS_JSON FILE SCREENSHOT.png");
    process.exit(2);
  }
  const fields = JSON.parse(fieldsJson);
  const profile = mkdtempSync(join(tmpdir(), "dovra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim(),
    headless: true,
    args: chromiumFlags,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(pageUrl);
    for (const [name, value] of Object.entries(fields)) {
      await page.fill(`[name="${name}"]`, value);
    }
    await page.setInputFiles("input[type=file]", file);
    await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
    await page.waitForLoadState("load");
    await page.screenshot({ path: screenshot, fullPage: true });
    const text = await page.evaluate(() => document.body.innerText);
    console.log(JSON.stringify({ url: page.url(), text }));
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

await main();
