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

import { withPage } from "./chromium.mjs";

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
  await withPage(async (page) => {
    const trap = await fillAndSend(page, baseUrl, fields);
    await page.screenshot({ path: screenshot, fullPage: true });
    const text = await page.evaluate(() => document.body.innerText);
    console.log(JSON.stringify({ url: page.url(), title: await page.title(), text, trap }));
  });
}

await main();
