// form.mjs - one visitor at the demo site's contact form, in headless
// Chromium: open the form, fill it in, send it, and report where the browser
// landed.
//
// Usage: node form.mjs BASE_URL FIELDS_JSON SCREENSHOT.png
//   FIELDS_JSON: {"name": ..., "Email": ..., "message": ...}, what the
//   visitor types; the address goes into both address fields.
// Prints one JSON object {url, title, text, trap} describing the final page
// and, in trap, the robot trap (the field "website") as the visitor left it:
// {present, value, offScreen}; keeps a screenshot of the final page. The
// caller judges the result.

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

// The trap field as the form is sent: a person neither sees nor fills it.
async function trapState(page) {
  return page.evaluate(() => {
    const field = document.querySelector("input[name=website]");
    if (!field) return { present: false, value: null, offScreen: false };
    const box = field.getBoundingClientRect();
    const offScreen = box.right <= 0 || box.bottom <= 0 || box.left >= window.innerWidth;
    return { present: true, value: field.value, offScreen };
  });
}

async function fillAndSend(page, baseUrl, fields) {
  await page.goto(new URL("/contact.html", baseUrl).href);
  await page.fill("#name", fields.name);
  await page.fill("#Email", fields.Email);
  await page.fill("#EmailDoubleCheck", fields.Email);
  await page.fill("#message", fields.message);
  const trap = await trapState(page);
  await Promise.all([page.waitForNavigation(), page.click("button[type=submit]")]);
  await page.waitForLoadState("load");
  return trap;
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
    const trap = await fillAndSend(page, baseUrl, fields);
    await page.screenshot({ path: screenshot, fullPage: true });
    const text = await page.evaluate(() => document.body.innerText);
    console.log(JSON.stringify({ url: page.url(), title: await page.title(), text, trap }));
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

await main();
