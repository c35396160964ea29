// form.mjs - one visitor at the demo site's contact form, in headless
// Chromium: open the form, fill it in, send it, and report where the browser
// landed.
//
// Usage: node form.mjs BASE_URL FIELDS_JSON SCREENSHOT.png
//   FIELDS_JSON: {"name": ..., "Email": ..., "message": ...}, what the
//   visitor types; the address goes into both address fields.
// Prints one JSON object {url, title, text} describing the final page and
// keeps a screenshot of it; the caller judges the result.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

// Debian's Chromium, never a downloaded one.
function chromiumOnPath() {
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

// Nothing but the page under test may use the network, and nothing of an
// earlier run may linger in the profile.
const chromiumFlags = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

async function fillAndSend(page, baseUrl, fields) {
  await page.goto(new URL("/contact.html", baseUrl).href);
  await page.fill("#name", fields.name);
  await page.fill("#Email", fields.Email);
  await page.fill("#EmailDoubleCheck", fields.Email);
  await page.fill("#message", fields.message);
  await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
  await page.waitForLoadState("load");
}

async function main() {
  const [baseUrl, fieldsJson, screenshot] = process.argv.slice(2);
  if (!baseUrl || !fieldsJson || !screenshot) {
    console.error("usage: node form.mjs BASE_URL FIELDS_JSON SCREENSHOT.png");
    process.exit(2);
  }
  const fields = JSON.parse(fieldsJson);
  const profile = mkdtempSync(join(tmpdir(), "dovra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumOnPath(),
    headless: true,
    args: chromiumFlags,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await fillAndSend(page, baseUrl, fields);
    await page.screenshot({ path: screenshot, fullPage: true });
    const text = await page.evaluate(() => document.body.innerText);
    console.log(JSON.stringify({ url: page.url(), title: await page.title(), text }));
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

await main();
