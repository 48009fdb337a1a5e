// The Marketplace page in Chromium against the real host logic (hostsim) and the real pet-making service on
// loopback, seeded with enough shared pets for three pages: placeholders, pages loaded while scrolling without a
// pet twice, a settled search, likes, adding a pet and putting it on the desktop, each pet's animations, sending
// an own pet through review with the service's review command, and a service that stops answering.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { until } from "./lib/app.mjs";
import { HostSim, installPet } from "./lib/hostsim.mjs";
import { freePort, KivroService } from "./lib/service.mjs";

// KIVRO_PAGES_DIR serves a freshly built copy of the pages instead of the one compiled into hostsim.
const pagesDir = process.env.KIVRO_PAGES_DIR;
/** Shared pets added to the five the service seeds: 80 in all, pages of 36, 36 and 8. */
const sharedCount = 75;

describe("the Marketplace page with the real service", () => {
  let data;
  let service;
  let servicePort;
  let pagePort;
  let sim;
  let browser;
  let page;
  /** Every list request the page sent, as URLs. */
  const listRequests = [];
  /** Every list answer: its request's URL and the slugs it held, in order of arrival. */
  const listAnswers = [];

  const startService = async (autoApprove) => {
    service = await KivroService.start({ allowOrigins: [`http://127.0.0.1:${pagePort}`], port: servicePort, data, autoApprove });
  };
  const cards = () => page.locator(".market-card:not(.is-placeholder)");
  const card = (name) => cards().filter({ has: page.locator(".pet-card-name", { hasText: new RegExp(`^${name}$`) }) });
  /** The slugs of the cards drawn now: only the rows on or near the screen are. */
  const shownSlugs = () => page.locator(".market-card:not(.is-placeholder)").evaluateAll((all) => all.map((c) => c.dataset.slug));
  /**
   * Every pet the list shows, in its order: scrolls the whole list from the top, a part of a screen at a time,
   * reading each drawn card's place and slug. Fails when a place holds two pets or a place is missing.
   */
  const listedSlugs = () =>
    scroller().evaluate(async (element) => {
      const byPlace = new Map();
      const frame = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      element.scrollTop = 0;
      for (;;) {
        await frame();
        for (const card of element.querySelectorAll(".market-card[aria-posinset]")) {
          const place = Number(card.getAttribute("aria-posinset"));
          if (byPlace.has(place) && byPlace.get(place) !== card.dataset.slug) throw new Error(`place ${place} holds two pets`);
          byPlace.set(place, card.dataset.slug);
        }
        if (element.scrollTop + element.clientHeight >= element.scrollHeight - 1) break;
        element.scrollTop += 300;
      }
      const slugs = [...byPlace.keys()].sort((a, b) => a - b).map((place) => byPlace.get(place));
      if (slugs.length !== byPlace.size || ![...byPlace.keys()].every((place) => place >= 1 && place <= slugs.length)) {
        throw new Error(`places missing: ${[...byPlace.keys()].sort((a, b) => a - b).join(",")}`);
      }
      return slugs;
    });
  /** Scrolls from the top until the card of `name` is drawn; answers its locator. */
  const reveal = async (name) => {
    await scroller().evaluate((element) => (element.scrollTop = 0));
    for (let i = 0; i < 60 && (await card(name).count()) === 0; i++) {
      await scroller().evaluate((element) => (element.scrollTop += 300));
      await page.waitForTimeout(50);
    }
    return card(name);
  };
  /** The focused element as "{slug of its card} {its name}". */
  const focused = () =>
    page.evaluate(
      () => `${document.activeElement.closest("[data-slug]")?.dataset.slug ?? ""} ${document.activeElement.getAttribute("aria-label") ?? document.activeElement.textContent.trim()}`,
    );
  /** Waits for open details to take the focus to the way back, which they do once drawn (a key pressed the
   * moment the heading shows would still reach what was focused before). */
  const detailsTakeFocus = async () => {
    await page.waitForFunction(() => document.activeElement.textContent.trim() === "Marketplace", null, { timeout: 5000 }).catch(() => undefined);
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), "Marketplace");
  };
  /** The places (aria-posinset) of the cards drawn now. */
  const drawnPlaces = () => page.locator(".market-card[aria-posinset]").evaluateAll((all) => all.map((c) => Number(c.getAttribute("aria-posinset"))));
  /** Whether the card at `place` is drawn and wholly inside the scroller's visible part. */
  const onScreen = (place) =>
    page.evaluate((n) => {
      const card = document.querySelector(`.market-card[aria-posinset="${n}"]`);
      const view = document.querySelector("main.page").getBoundingClientRect();
      const box = card?.getBoundingClientRect();
      return !!box && box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    }, place);
  const toast = (text) => page.locator(".toast", { hasText: text });
  const dismissToasts = async () => {
    for (const close of await page.locator(".toast .toast-close").all()) await close.click().catch(() => undefined);
  };
  const scroller = () => page.locator("main.page");
  /** Scrolls to the end of the list until no further page comes. */
  const scrollToEnd = async () => {
    for (let i = 0; i < 40; i++) {
      await scroller().evaluate((element) => (element.scrollTop = element.scrollHeight));
      await page.waitForTimeout(150);
      const done = await page.evaluate(() => !document.querySelector(".market-sentinel") && !document.querySelector(".market-card.is-placeholder"));
      if (done) return;
    }
    throw new Error("the list did not reach its end");
  };
  const openMarketplace = async () => {
    await page.locator('.nav-item[data-tab="market"]').click();
    await page.getByRole("heading", { level: 1, name: "Marketplace" }).waitFor();
    await cards().first().waitFor();
  };
  const stats = (name) => card(name).locator(".market-stat").allInnerTexts();

  before(async () => {
    data = mkdtempSync(join(tmpdir(), "kivro-market-e2e-"));
    [servicePort, pagePort] = [await freePort(), await freePort()];
    await startService(true);
    for (let i = 0; i < sharedCount; i++) await service.share(`seed-${i}`, `Seed Cat ${i}`);
    // From here on, what users send waits for review.
    await service.stop();
    await startService(false);

    sim = await HostSim.start({ http: true, httpPort: pagePort, service: service.baseUrl, ...(pagesDir ? { pages: pagesDir } : {}) });
    await sim.waitFor((l) => l.lifecycle === "restored");
    await sim.call("hide_all_pets");
    await installPet(sim, "pickle", "Pickle");
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1040, height: 720 });
    page.on("request", (request) => {
      if (request.url().includes("/api/marketplace/pets?")) listRequests.push(new URL(request.url()));
    });
    page.on("response", async (response) => {
      if (!response.url().includes("/api/marketplace/pets?") || !response.ok()) return;
      const slugs = (await response.json().catch(() => ({ pets: [] }))).pets.map((p) => p.slug);
      listAnswers.push({ url: new URL(response.url()), slugs });
    });
    await page.addInitScript(() => localStorage.setItem("kivro.onboarding.completed", "1"));
    await page.goto(`${sim.baseUrl}/index.html`);
    await page.getByRole("heading", { level: 1, name: "My Pets" }).waitFor();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
    await service?.stop();
    if (data) rmSync(data, { recursive: true, force: true });
  });

  test("placeholders, then three pages loaded while scrolling, each pet once", async () => {
    // The first answer is held until the placeholders have been seen.
    let release;
    const held = new Promise((ok) => (release = ok));
    await page.route("**/api/marketplace/pets?*", async (route) => {
      await held;
      await route.continue();
    });
    await page.locator('.nav-item[data-tab="market"]').click();
    const loading = page.getByRole("status", { name: "Loading pets" });
    await loading.waitFor();
    assert.equal(await loading.locator(".market-card.is-placeholder").count(), 8);
    release();
    await cards().first().waitFor();
    await page.unroute("**/api/marketplace/pets?*");
    assert.equal(await loading.count(), 0);
    assert.equal(await cards().first().getAttribute("aria-setsize"), "-1");

    // The keyboard walks the toolbar and every card: heart, name, add button; from the last card of a page it goes
    // on into the next page, which its focus brought near enough to load.
    await page.getByRole("searchbox", { name: "Search the marketplace" }).focus();
    const walk = [];
    for (let i = 0; i < 7; i++) {
      await page.keyboard.press("Tab");
      walk.push(await focused());
    }
    const [first, second] = await shownSlugs();
    const firstName = await cards().first().locator(".pet-card-name").innerText();
    assert.deepEqual(walk, [
      " Newest", " Most liked", " Most added", " Liked by you",
      `${first} Like ${firstName}`, `${first} ${firstName}`, `${first} Add to My Pets`,
    ]);
    await page.keyboard.press("Tab");
    assert.match(await focused(), new RegExp(`^${second} Like `));
    listRequests.length = 0;
    await scroller().evaluate((element) => (element.scrollTop = element.scrollHeight));
    const lastOfPage = page.locator('.market-card[aria-posinset="36"]');
    await lastOfPage.getByRole("button", { name: "Add to My Pets" }).focus();
    await page.locator('.market-card[aria-posinset="37"]').waitFor();
    await page.keyboard.press("Tab");
    const thirtySeventh = await page.locator('.market-card[aria-posinset="37"]').getAttribute("data-slug");
    assert.match(await focused(), new RegExp(`^${thirtySeventh} Like `));

    await scrollToEnd();
    const slugs = await listedSlugs();
    assert.equal(slugs.length, sharedCount + 5);
    assert.equal(await cards().first().getAttribute("aria-setsize"), String(sharedCount + 5));
    assert.equal(new Set(slugs).size, slugs.length);
    // Two more pages, each asked for once, at the cursor the previous answer gave.
    assert.deepEqual(listRequests.map((u) => u.searchParams.get("limit")), ["36", "36"]);
    assert.ok(listRequests.every((u) => u.searchParams.get("cursor") !== "0" && u.searchParams.get("sort") === "recent"));
    assert.notEqual(listRequests[0].searchParams.get("cursor"), listRequests[1].searchParams.get("cursor"));
    // The sentinel is never a stop for the keyboard.
    assert.equal(await page.locator(".market-sentinel[tabindex], .market-card.is-placeholder [tabindex]").count(), 0);
  });

  test("a scroll starting and ending restyles the shapes it pauses, not the whole page", async () => {
    // The root's "is-scrolling" class comes at a scroll's first frame and goes 150 ms after its last. A pause rule
    // that a class on the root can reach every element through makes each of those a restyle of the whole document.
    await scroller().evaluate((element) => (element.scrollTop = 0));
    await page.waitForTimeout(500);
    const cdp = await page.context().newCDPSession(page);
    const events = [];
    cdp.on("Tracing.dataCollected", (data) => events.push(...data.value));
    await cdp.send("Tracing.start", { traceConfig: { includedCategories: ["devtools.timeline"] } });
    await scroller().evaluate((element) => (element.scrollTop = 1));
    await page.waitForTimeout(400);
    const done = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
    await cdp.send("Tracing.end");
    await done;
    await cdp.detach();
    const elements = await page.evaluate(() => document.querySelectorAll("*").length);
    const restyled = events.filter((e) => e.name === "UpdateLayoutTree").map((e) => e.args?.elementCount ?? 0);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("is-scrolling")), false);
    assert.ok(restyled.length > 0, "no restyle traced");
    assert.ok(Math.max(...restyled) < elements / 4, `restyled ${restyled.join(", ")} of ${elements} elements`);
  });

  test("“Most liked” shows no pet twice while likes change between its pages", async () => {
    // Pets 0 to 39 get 1 to 4 likes from other users, so they fill the first page of “Most liked”.
    for (let i = 0; i < 40; i++) await service.like(`seed-cat-${i}`, 1 + (i % 4));
    await page.locator('.nav-item[data-tab="market"]').click();
    await cards().first().waitFor();
    await page.getByRole("group", { name: "Sort" }).getByRole("button", { name: "Most liked" }).click();
    assert.equal(await page.getByRole("button", { name: "Most liked" }).getAttribute("aria-pressed"), "true");
    await until(
      async () => listRequests.at(-1)?.searchParams.get("sort") === "liked" && (await page.locator(".market-grid.is-reloading").count()) === 0,
      10000,
      "the first page",
    );
    const firstPage = (await until(() => listAnswers.findLast((a) => a.url.searchParams.get("sort") === "liked"), 5000, "the answer read")).slugs;
    assert.equal(firstPage.length, 36);
    // A pet of the first page loses its likes, so the next pages hold it again; the page likes another in between.
    const dropped = firstPage.find((slug) => slug.startsWith("seed-cat-3"));
    await service.like(dropped, 4, false);
    await (await reveal("Seed Cat 38")).getByRole("button", { name: "Like Seed Cat 38" }).click();
    listAnswers.length = 0;
    await scrollToEnd();
    const answered = listAnswers.flatMap((a) => a.slugs);
    assert.ok(answered.includes(dropped), `the service's later pages hold ${dropped} again`);
    const slugs = await listedSlugs();
    assert.equal(new Set(slugs).size, slugs.length, "a pet is shown twice");
    assert.equal(slugs.filter((slug) => slug === dropped).length, 1);
  });

  test("typing a word sends one request, 250 ms after the last key; a search matching nothing says so", async () => {
    await page.locator('.nav-item[data-tab="market"]').click();
    await cards().first().waitFor();
    const box = page.getByRole("searchbox", { name: "Search the marketplace" });
    assert.equal(await box.getAttribute("placeholder"), "Search pets");
    // Both moments on the page's own clock: the test's clock sees the last key only when its round trip ends, which a
    // busy machine may delay past the moment the page took it.
    await box.evaluate((input) => {
      window.__listAsked = null;
      input.addEventListener("input", () => (window.__lastInput = performance.now()));
      const fetch = (window.__pageFetch = window.fetch);
      window.fetch = function (url, ...rest) {
        if (window.__listAsked === null && String(url).includes("/api/marketplace/pets?")) window.__listAsked = performance.now();
        return fetch.call(this, url, ...rest);
      };
    });
    listRequests.length = 0;
    await box.pressSequentially("Smoke", { delay: 60 });
    await until(() => listRequests.length > 0, 5000, "the search request");
    const waited = await page.evaluate(() => window.__listAsked - window.__lastInput);
    await page.evaluate(() => (window.fetch = window.__pageFetch));
    await page.waitForTimeout(600);
    assert.deepEqual(listRequests.map((u) => u.searchParams.get("q")), ["Smoke"]);
    assert.ok(waited >= 245, `asked ${waited} ms after the last key`);
    await until(async () => (await shownSlugs())[0] === "smoke", 5000, "the match");

    // Spaces around the same word ask nothing new.
    await box.press("End");
    await box.pressSequentially("  ", { delay: 30 });
    await page.waitForTimeout(600);
    assert.equal(listRequests.length, 1);

    await box.fill("zebra stripes");
    await page.getByText("No pets match “zebra stripes”.").waitFor();
    await box.fill("");
    await until(async () => (await shownSlugs())[0] === "seed-cat-74", 5000, "the full list again");
  });

  test("likes: 0 shows 1 at once, the service's count wins, an unlike never goes below 0; “Liked by you”", async () => {
    // Nothing liked yet in this browser: “Liked by you” asks with an empty slug list and says how to fill it.
    await page.evaluate(() => localStorage.removeItem("kivro.market.liked"));
    await page.locator('.nav-item[data-tab="market"]').click();
    await cards().first().waitFor();
    listRequests.length = 0;
    await page.getByRole("button", { name: "Liked by you" }).click();
    await page.getByText("No liked pets yet. Tap the heart on a pet to keep it here.").waitFor();
    assert.equal(listRequests.at(-1).searchParams.get("slugs"), "");
    await page.getByRole("button", { name: "Newest" }).click();
    await card("Seed Cat 70").waitFor();

    // 0 → 1, and the service counts it.
    assert.deepEqual((await stats("Seed Cat 70")).map((s) => s.split("\n")[0].trim()), ["0", "0"]);
    const heart = card("Seed Cat 70").getByRole("button", { name: "Like Seed Cat 70" });
    assert.equal(await heart.getAttribute("aria-pressed"), "false");
    await heart.click();
    const unlike = card("Seed Cat 70").getByRole("button", { name: "Unlike Seed Cat 70" });
    assert.equal(await unlike.getAttribute("aria-pressed"), "true");
    await until(async () => (await stats("Seed Cat 70"))[0].startsWith("1"), 2000, "1 like");
    // One like, as a screen reader says it; two or more are likes.
    assert.equal(await card("Seed Cat 70").locator(".market-stat").first().textContent(), "1 like");
    assert.equal((await service.marketPet("seed-cat-70", "Seed Cat 70")).likes, 1);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("kivro.market.liked"))), ["seed-cat-70"]);

    // Four others like Seed Cat 71 while the page still shows 0: the page shows 1 at once, then the service's 5.
    await service.like("seed-cat-71", 4);
    await card("Seed Cat 71").getByRole("button", { name: "Like Seed Cat 71" }).click();
    await until(async () => (await stats("Seed Cat 71"))[0].startsWith("5"), 5000, "the service's 5");
    assert.equal(await card("Seed Cat 71").locator(".market-stat").first().textContent(), "5 likes");

    // Liked here before, but the service has no like left: unliking shows 0, not −1.
    await page.evaluate(() => localStorage.setItem("kivro.market.liked", JSON.stringify(["seed-cat-70", "seed-cat-71", "seed-cat-72"])));
    await page.locator('.nav-item[data-tab="market"]').click();
    await card("Seed Cat 72").getByRole("button", { name: "Unlike Seed Cat 72" }).click();
    await card("Seed Cat 72").getByRole("button", { name: "Like Seed Cat 72" }).waitFor();
    assert.ok((await stats("Seed Cat 72"))[0].startsWith("0"));
    await page.waitForTimeout(300);
    assert.ok((await stats("Seed Cat 72"))[0].startsWith("0"));

    // “Liked by you” lists what was liked when it was chosen.
    await page.getByRole("button", { name: "Liked by you" }).click();
    await until(async () => JSON.stringify((await shownSlugs()).sort()) === '["seed-cat-70","seed-cat-71"]', 5000, "the liked pets");
    assert.equal(listRequests.at(-1).searchParams.get("slugs"), "seed-cat-70,seed-cat-71");
  });

  test("a pet's details draw every animation from the full sheet; cards only fetch the idle strips", async () => {
    const sheets = [];
    const onRequest = (request) => request.url().endsWith("/spritesheet.webp") && sheets.push(request.url());
    page.on("request", onRequest);
    try {
      await page.locator('.nav-item[data-tab="market"]').click();
      await cards().first().waitFor();
      await page.waitForFunction(() => [...document.querySelectorAll(".market-card .sprite")].slice(0, 4).every((s) => s.querySelector(".sprite-frames")?.style.backgroundImage));
      assert.deepEqual(sheets, [], "cards fetched full sheets");

      // With the keyboard: the card's name opens its details, which take the focus to the way back.
      await card("Seed Cat 73").locator(".pet-card-name").focus();
      await page.keyboard.press("Enter");
      await page.getByRole("heading", { level: 1, name: "Seed Cat 73" }).waitFor();
      await detailsTakeFocus();
      await page.getByText("All animations · 10").waitFor();
      const labels = await page.locator(".state-card .sprite").evaluateAll((all) => all.map((s) => s.getAttribute("aria-label")));
      const states = ["Idle", "Walk right", "Walk left", "Dragged", "Fall", "Sit", "Sleep", "Wave", "Happy", "Cry"];
      assert.deepEqual(labels, states.map((state) => `Seed Cat 73: ${state}`));
      await page.waitForFunction(() => [...document.querySelectorAll(".details .sprite")].every((s) => s.querySelector(".sprite-frames")?.style.backgroundImage));
      assert.ok(sheets.length > 0 && sheets.every((url) => url.includes("/seed-cat-73/")), sheets.join(", "));
      await page.locator(".market-details-stats", { hasText: "0 likes" }).waitFor();
      await page.locator(".market-details-stats", { hasText: "0 added" }).waitFor();

      // Like from the details; the list shows it too.
      await page.getByRole("button", { name: "Like", exact: true }).click();
      await page.locator(".market-details-stats", { hasText: /\b1 like(?!s)/ }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Liked", exact: true }).getAttribute("aria-pressed"), "true");

      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), "Marketplace");
      await page.keyboard.press("Enter");
      await card("Seed Cat 73").waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), "Seed Cat 73");
      assert.equal(await card("Seed Cat 73").getByRole("button", { name: "Unlike Seed Cat 73" }).count(), 1);
      assert.ok((await stats("Seed Cat 73"))[0].startsWith("1"));
    } finally {
      page.off("request", onRequest);
    }
  });

  test("the keyboard reaches cards that are not drawn: a focused card stays, Tab and Shift+Tab draw the next, details come back far down", async () => {
    await page.locator('.nav-item[data-tab="market"]').click();
    await cards().first().waitFor();
    await scrollToEnd();
    const total = sharedCount + 5;
    assert.equal(await page.getByRole("list", { name: "Pets" }).getAttribute("aria-busy"), "false");
    const columns = await page.locator(".market-grid").evaluate((grid) => getComputedStyle(grid).gridTemplateColumns.split(" ").length);
    assert.ok(columns >= 2, `${columns} columns`);
    const slugAt = (place) => page.locator(`.market-card[aria-posinset="${place}"]`).getAttribute("data-slug");

    // The last card of the first row keeps the focus while the list is scrolled to its end, far from it.
    await scroller().evaluate((element) => (element.scrollTop = 0));
    await page.locator(`.market-card[aria-posinset="${columns}"]`).waitFor();
    const rowEnd = await slugAt(columns);
    await page.locator(`.market-card[aria-posinset="${columns}"] .market-card-add button`).focus();
    await scroller().evaluate((element) => (element.scrollTop = element.scrollHeight));
    await until(async () => (await drawnPlaces()).includes(total), 5000, "the last row drawn");
    const drawn = await drawnPlaces();
    assert.ok(drawn.length < total, `only the rows near the screen are drawn, not ${drawn.length}`);
    assert.ok(!drawn.includes(columns + 1), `card ${columns + 1} is not drawn`);
    assert.match(await focused(), new RegExp(`^${rowEnd} (Add to My Pets|In My Pets)$`));

    // Tab goes on into the next card, which is drawn for it and scrolled into view.
    await page.keyboard.press("Tab");
    assert.match(await focused(), new RegExp(`^${await slugAt(columns + 1)} (Like|Unlike) `));
    await until(() => onScreen(columns + 1), 5000, "the next card on screen");

    // Shift+Tab from the first drawn card of the last rows goes back into the card before it.
    await scroller().evaluate((element) => (element.scrollTop = element.scrollHeight));
    await until(async () => (await drawnPlaces()).includes(total), 5000, "the last row drawn");
    const firstDrawn = Math.min(...(await drawnPlaces()).filter((place) => place > columns + 1 + columns));
    assert.ok(!(await drawnPlaces()).includes(firstDrawn - 1));
    const before = await slugAt(firstDrawn);
    await page.locator(`.market-card[aria-posinset="${firstDrawn}"] .market-heart`).focus();
    await page.keyboard.press("Shift+Tab");
    const previous = await slugAt(firstDrawn - 1);
    assert.ok(previous && previous !== before);
    assert.match(await focused(), new RegExp(`^${previous} (Add to My Pets|In My Pets)$`));
    await until(() => onScreen(firstDrawn - 1), 5000, "the card before on screen");

    // Its details, opened and closed with the keyboard, come back to it, far down the list, on screen.
    const name = await page.locator(`.market-card[aria-posinset="${firstDrawn - 1}"] .pet-card-name`).innerText();
    await page.locator(`.market-card[aria-posinset="${firstDrawn - 1}"] .pet-card-name`).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { level: 1, name }).waitFor();
    await detailsTakeFocus();
    await page.keyboard.press("Enter");
    await card(name).waitFor();
    assert.equal(await focused(), `${previous} ${name}`);
    assert.ok(await onScreen(firstDrawn - 1), "the card is on screen again");

    // The keys that scroll a page reach both ends of the list, drawing them, and the focus stays where it was.
    await page.keyboard.press("Home");
    await until(() => onScreen(1), 5000, "the first card on screen");
    await page.keyboard.press("End");
    await until(() => onScreen(total), 5000, "the last card on screen");
    assert.equal(await focused(), `${previous} ${name}`);
  });

  test("adding: market-{slug} installs, the button turns into “In My Pets”, the pet can be applied", async () => {
    await page.locator('.nav-item[data-tab="market"]').click();
    await card("Seed Cat 60").waitFor();
    await dismissToasts();
    await card("Seed Cat 60").getByRole("button", { name: "Add to My Pets" }).click();
    await toast("Seed Cat 60 was added to My Pets.").waitFor();
    const inLibrary = card("Seed Cat 60").getByRole("button", { name: "In My Pets" });
    await inLibrary.waitFor();
    assert.ok((await stats("Seed Cat 60"))[1].startsWith("1"));
    assert.ok((await sim.call("list_pets")).some((p) => p.id === "market-seed-cat-60"));
    await until(async () => (await service.marketPet("seed-cat-60", "Seed Cat 60")).downloads === 1, 5000, "the install count");

    // From the details: "Add to My Pets" becomes "Open My Pets".
    await card("Seed Cat 61").locator(".pet-card-name").click();
    await page.getByRole("button", { name: "Add to My Pets" }).click();
    const open = page.getByRole("button", { name: "Open My Pets" });
    await open.waitFor();
    await page.locator(".market-details-stats", { hasText: "1 added" }).waitFor();
    await page.getByRole("button", { name: "Marketplace", exact: true }).last().click();
    await card("Seed Cat 61").getByRole("button", { name: "In My Pets" }).waitFor();

    await inLibrary.click();
    await page.getByRole("heading", { level: 1, name: "My Pets" }).waitFor();
    const mine = page.locator(".pet-card", { has: page.locator(".pet-card-name", { hasText: /^Seed Cat 60$/ }) });
    await mine.getByRole("button", { name: "Apply" }).click();
    await until(async () => (await sim.sim("windows")).some((w) => w.label === "pet-market-seed-cat-60"), 10000, "its pet window");

    // Already installed: only offered as "In My Pets" when the page is opened afresh; deleted, it can be added again.
    await openMarketplace();
    await card("Seed Cat 60").getByRole("button", { name: "In My Pets" }).waitFor();
    await sim.call("delete_pet", { id: "market-seed-cat-60" });
    await card("Seed Cat 60").getByRole("button", { name: "Add to My Pets" }).waitFor();
  });

  test("sharing: pending, rejected with its reason, sent again, approved and listed", async () => {
    await page.locator('.nav-item[data-tab="market"]').click();
    await cards().first().waitFor();
    const upload = page.getByRole("button", { name: "Upload" });
    const dialog = page.getByRole("dialog", { name: "Upload a pet" });
    const openDialog = async () => {
      await upload.click();
      await dialog.waitFor();
      await until(async () => (await dialog.locator(".upload-grid[aria-busy]").count()) === 0, 5000, "the submissions");
    };
    const pickle = dialog.locator(".upload-card", { hasText: "Pickle" });
    const closeWithEscape = async () => {
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), "Upload");
    };

    await openDialog();
    await dialog.getByText("Pick one of your pets. We check every pet before it goes live.").waitFor();
    // Own pets only: not the default pet, not the pets added from here.
    assert.deepEqual(await dialog.locator(".upload-name").allInnerTexts(), ["Pickle"]);
    // Focus stays in the dialog.
    for (let i = 0; i < 4; i++) await page.keyboard.press("Tab");
    assert.ok(await page.evaluate(() => !!document.activeElement.closest("[role=dialog]")));
    await pickle.getByRole("button", { name: "Submit" }).click();
    await toast("Pickle was sent for review. It shows up here once it's approved.").waitFor();
    await pickle.locator(".submit-tag", { hasText: "In review" }).waitFor();
    assert.equal(await pickle.getByRole("button", { name: "In review" }).isDisabled(), true);
    await closeWithEscape();

    const [sent] = (await service.pendingSubmissions()).filter((s) => s.sourceId === "pickle");
    assert.ok(sent, await service.review("list"));
    await service.review("reject", sent.id, "The sheet is too blurry.");
    await openDialog();
    await pickle.locator(".submit-tag", { hasText: "Not approved" }).waitFor();
    await pickle.locator(".upload-reason", { hasText: "The sheet is too blurry." }).waitFor();
    await pickle.getByRole("button", { name: "Send again" }).click();
    await pickle.locator(".submit-tag", { hasText: "In review" }).waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });

    const [again] = (await service.pendingSubmissions()).filter((s) => s.sourceId === "pickle");
    assert.ok(again && again.id !== sent.id);
    await service.review("approve", again.id);
    await openDialog();
    await pickle.locator(".submit-tag", { hasText: "Live" }).waitFor();
    assert.equal(await pickle.getByRole("button", { name: "Live" }).isDisabled(), true);
    await closeWithEscape();

    await page.getByRole("searchbox", { name: "Search the marketplace" }).fill("Pickle");
    await card("Pickle").waitFor();
    await page.getByRole("searchbox", { name: "Search the marketplace" }).fill("");
  });

  test("a service that stops answering gives a sticky toast; “Try again” recovers", async () => {
    await page.locator('.nav-item[data-tab="market"]').click();
    await cards().first().waitFor();
    await dismissToasts();
    const shownBefore = await shownSlugs();
    await service.stop();
    await page.getByRole("button", { name: "Most added" }).click();
    const failed = toast("Can't reach the marketplace. Check your internet connection.");
    await failed.waitFor();
    assert.equal(await failed.getAttribute("role"), "alert");
    // The last list stays.
    assert.deepEqual(await shownSlugs(), shownBefore);
    // Adding fails with the downloader's message and counts nothing.
    await card("Seed Cat 62").getByRole("button", { name: "Add to My Pets" }).click();
    await toast(/^Could not add Seed Cat 62: /).waitFor();
    await page.waitForTimeout(6500);
    await failed.waitFor();

    await startService(false);
    await failed.getByRole("button", { name: "Try again" }).click();
    await until(async () => (await failed.count()) === 0 && listRequests.at(-1).searchParams.get("sort") === "downloaded", 5000, "a new request");
    await until(async () => (await page.locator(".market-grid.is-reloading").count()) === 0, 5000, "the list again");
    // The test reads an answer's body after the page has: it may come in a moment later.
    await until(() => listAnswers.at(-1)?.url.searchParams.get("sort") === "downloaded", 5000, "the answer read");
    assert.equal(listAnswers.at(-1).slugs.length, 36);
    assert.deepEqual((await shownSlugs()).slice(0, 4), listAnswers.at(-1).slugs.slice(0, 4));
    assert.equal(await page.locator(".market-grid.is-reloading").count(), 0);
    assert.equal((await service.marketPet("seed-cat-62", "Seed Cat 62")).downloads, 0);
  });
});
