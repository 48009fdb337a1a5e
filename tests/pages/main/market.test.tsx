import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../pages/shared/host", () => ({
  config: () => ({ label: "main", version: "test", serviceBaseUrl: "https://svc.example/" }),
  invoke: vi.fn(),
  invokeRaw: vi.fn(),
  listen: () => () => undefined,
}));

import type { MarketplacePet } from "../../../pages/shared/service";
import { listQuery } from "../../../pages/main/market/client";
import {
  appendPage,
  cardPreview,
  countAfterLike,
  countText,
  likeWord,
  likedKey,
  readLiked,
  sentText,
  servedReviewed,
  shareablePets,
  sharingText,
  stateName,
  submitButton,
  writeLiked,
} from "../../../pages/main/market/rules";
import { addToLibrary, useMarketplace } from "../../../pages/main/market/use-market";
import type { PetRecord } from "../../../pages/shared/commands";
import { toastStore } from "../../../pages/main/ui/toast-store";

const pet = (slug: string, fields: Partial<MarketplacePet> = {}): MarketplacePet => ({
  slug,
  name: `Pet ${slug}`,
  description: "",
  likes: 0,
  downloads: 0,
  states: { idle: { row: 0, frames: 6, durationsMs: [100] }, wave: { row: 7, frames: 4 } },
  spritesheetUrl: `/files/market/${slug}/1/spritesheet.webp`,
  petJsonUrl: `/files/market/${slug}/1/pet.json`,
  ...fields,
});

describe("the count rule", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0k"],
    [1500, "1.5k"],
    [9999, "10.0k"],
    [10000, "10k"],
    [12345, "12k"],
    [999999, "1000k"],
  ])("%i → %s", (count, text) => expect(countText(count)).toBe(text));

  it.each([
    [0, "likes"],
    [1, "like"],
    [2, "likes"],
    [1000, "likes"],
  ])("%i %s", (count, word) => expect(likeWord(count)).toBe(word));
});

describe("the liked set", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["missing", null, []],
    ["not JSON", "[oops", []],
    ["an object", '{"a":true}', []],
    ["a string", '"abc"', []],
    ["null", "null", []],
    ["mixed elements, repeated slugs", '["a",1,null,"",{"slug":"x"},"b","a"]', ["a", "b"]],
  ])("reads %s as %j", (_what, stored, slugs) => {
    if (stored !== null) localStorage.setItem(likedKey, stored);
    expect(readLiked()).toEqual(slugs);
  });

  it("is written in full and survives storage that refuses to be read or written", () => {
    writeLiked(new Set(["b", "a"]));
    expect(localStorage.getItem(likedKey)).toBe('["b","a"]');
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(readLiked()).toEqual([]);
    expect(() => writeLiked(["c"])).not.toThrow();
  });

  it.each([
    [0, true, 1],
    [0, false, 0],
    [1, false, 0],
    [5, true, 6],
    [5, false, 4],
  ])("a count of %i after liked=%s shows %i at once", (count, liked, shown) => {
    expect(countAfterLike(count, liked)).toBe(shown);
  });
});

describe("list requests", () => {
  it.each([
    ["a first page", ["", "recent", "0", []], "q=&sort=recent&cursor=0&limit=36"],
    ["a search with spaces and signs", ["fat cat&co", "liked", "0", []], "q=fat+cat%26co&sort=liked&cursor=0&limit=36"],
    ["a later page", ["", "downloaded", "abc=", ["x"]], "q=&sort=downloaded&cursor=abc%3D&limit=36"],
    ["liked by you", ["", "mine", "0", ["a", "b-c"]], "q=&sort=recent&cursor=0&limit=36&slugs=a%2Cb-c"],
    ["liked by you, nothing liked", ["", "mine", "0", []], "q=&sort=recent&cursor=0&limit=36&slugs="],
  ] as const)("%s", (_what, [q, sort, cursor, slugs], query) => {
    expect(listQuery(q, sort, cursor, slugs)).toBe(query);
  });

  it("joins pages without repeating a pet, keeping the first place it was shown in", () => {
    const joined = appendPage([pet("a"), pet("b")], [pet("b", { likes: 9 }), pet("c"), pet("c")]);
    expect(joined.map((p) => [p.slug, p.likes])).toEqual([
      ["a", 0],
      ["b", 0],
      ["c", 0],
    ]);
  });
});

describe("previews and names", () => {
  const url = (address: string) => `https://svc.example${address}`;

  it("cards use the one-row idle strip when there is one and an idle state, else the full sheet", () => {
    const strip = cardPreview(pet("a", { previewUrl: "/files/market/a/1/preview.webp" }), url);
    expect(strip.url).toBe("https://svc.example/files/market/a/1/preview.webp");
    expect(strip.manifest).toMatchObject({ cell: { width: 192, height: 208 }, columns: 6, states: { idle: { row: 0, frames: 6 } } });
    expect(Object.keys(strip.manifest.states!)).toEqual(["idle"]);
    // The strip is shown as it is: no second strip is cut from it.
    expect(strip.strip).toBe(true);

    const noIdle = cardPreview(pet("b", { previewUrl: "/p.webp", states: { wave: { row: 7, frames: 4 } } }), url);
    const noStrip = cardPreview(pet("c"), url);
    for (const sheet of [noIdle, noStrip]) {
      expect(sheet.url).toMatch(/spritesheet\.webp$/);
      expect(sheet.manifest).toMatchObject({ cell: { width: 192, height: 208 }, columns: 8 });
      expect(sheet.strip).toBe(false);
    }
  });

  it.each([
    ["idle", "Idle"],
    ["walk-right", "Walk right"],
    ["a-b-c", "A b c"],
    ["", ""],
  ])("state %j is named %j", (id, name) => expect(stateName(id)).toBe(name));

  it("offers neither the default pet nor marketplace pets for sharing", () => {
    const record = (id: string) => ({ id }) as PetRecord;
    const ids = shareablePets(["kivro", "market-bob", "biscuit", "kivro-2", "marketing"].map(record)).map((p) => p.id);
    expect(ids).toEqual(["biscuit", "kivro-2", "marketing"]);
  });
});

describe("the upload card's button", () => {
  const none = { thisPet: false, anyPet: false };
  it.each([
    ["before the answer", undefined, none, false, "Submit", false],
    ["never sent", undefined, none, true, "Submit", true],
    ["in review", { status: "pending" }, none, true, "In review", false],
    ["live", { status: "approved" }, none, true, "Live", false],
    ["rejected", { status: "rejected" }, none, true, "Send again", true],
    ["this pet being sent", { status: "rejected" }, { thisPet: true, anyPet: true }, true, "Sending…", false],
    ["another pet being sent", undefined, { thisPet: false, anyPet: true }, true, "Submit", false],
  ] as const)("%s: %s", (_what, submission, sending, answered, label, enabled) => {
    expect(submitButton(submission, sending, answered)).toEqual({ label, enabled });
  });
});

describe("what sharing says, as the service in use reviews or not", () => {
  it.each([
    ["a reviewing service", { reviewed: true }, "Pick one of your pets. We check every pet before it goes live."],
    ["one that lists at once", { reviewed: false }, "Pick one of your pets. It's listed on the Marketplace as soon as you submit it."],
    ["one that does not say", { styles: [] }, "Pick one of your pets to share on the Marketplace."],
    ["no answer", null, "Pick one of your pets to share on the Marketplace."],
    ["a reviewed member that is no flag", { reviewed: "yes" }, "Pick one of your pets to share on the Marketplace."],
  ])("%s", (_what, meta, text) => {
    expect(sharingText(servedReviewed(meta))).toBe(text);
  });

  it.each([
    ["approved", "Pip is on the Marketplace now."],
    ["pending", "Pip was sent for review. It shows up here once it's approved."],
  ])("a submission %s", (status, text) => {
    expect(sentText("Pip", status)).toBe(text);
  });
});

describe("adding to the library", () => {
  afterEach(() => toastStore.toasts.forEach((t) => toastStore.dismiss(t.id)));

  it("installs market-{slug} from absolute addresses and counts the install only once it worked", async () => {
    const counted: string[] = [];
    const download = vi.fn(async () => ({}));
    expect(await addToLibrary(pet("tom", { name: "Tom" }), { download, countInstall: (slug) => counted.push(slug) })).toBe(true);
    expect(download).toHaveBeenCalledWith(
      "market-tom",
      "https://svc.example/files/market/tom/1/pet.json",
      "https://svc.example/files/market/tom/1/spritesheet.webp",
      null,
    );
    expect(counted).toEqual(["tom"]);
    expect(toastStore.toasts.at(-1)).toMatchObject({ kind: "success", text: "Tom was added to My Pets." });

    const failing = vi.fn(async () => Promise.reject("the sprite sheet is not a WebP image"));
    expect(await addToLibrary(pet("ann", { name: "Ann" }), { download: failing, countInstall: (slug) => counted.push(slug) })).toBe(false);
    expect(counted).toEqual(["tom"]);
    expect(toastStore.toasts.at(-1)).toMatchObject({ kind: "error", text: "Could not add Ann: the sprite sheet is not a WebP image" });
  });
});

// The list's state against a service whose answers the test releases one by one, in any order.
describe("the marketplace list's state", () => {
  interface Call {
    url: URL;
    body: string;
    answer: (status: number, body: unknown) => Promise<void>;
  }
  let calls: Call[];
  let state: ReturnType<typeof useMarketplace>;
  let root: HTMLDivElement;

  function Probe() {
    state = useMarketplace();
    return null;
  }

  beforeEach(() => {
    localStorage.clear();
    calls = [];
    vi.stubGlobal("fetch", (input: string, init: RequestInit = {}) => {
      return new Promise<Response>((resolve) => {
        calls.push({
          url: new URL(input),
          body: String(init.body ?? ""),
          // Settled once the page has read the answer (a few promise turns later).
          answer: (status, body) =>
            act(async () => {
              resolve(new Response(JSON.stringify(body), { status }));
              await new Promise((done) => setTimeout(done, 0));
            }),
        });
      });
    });
    root = document.createElement("div");
    act(() => render(<Probe />, root));
  });
  afterEach(() => {
    act(() => render(null, root));
    vi.unstubAllGlobals();
  });

  const lists = () => calls.filter((c) => c.url.pathname === "/api/marketplace/pets");
  const page = (...slugs: string[]) => ({ pets: slugs.map((s) => pet(s)), nextCursor: slugs.length ? `after-${slugs.at(-1)}` : null });
  const shown = () => state.list.pets.map((p) => p.slug);

  it("drops an answer for an earlier sort or an earlier first page", async () => {
    act(() => state.setSort("liked"));
    const [recent, liked] = lists();
    expect([recent.url.searchParams.get("sort"), liked.url.searchParams.get("sort")]).toEqual(["recent", "liked"]);
    await liked.answer(200, page("l1", "l2"));
    await recent.answer(200, page("r1"));
    expect(shown()).toEqual(["l1", "l2"]);

    // A next page asked for before the sort changed must not land in the new list.
    act(() => state.loadMore());
    const more = lists()[2];
    expect(more.url.searchParams.get("cursor")).toBe("after-l2");
    act(() => state.setSort("downloaded"));
    await more.answer(200, page("l3"));
    expect(shown()).toEqual(["l1", "l2"]);
    expect(state.list).toMatchObject({ loading: true, loadingMore: false });
    await lists()[3].answer(200, page("d1"));
    expect(shown()).toEqual(["d1"]);
  });

  it("asks for one page at a time and stops at the end", async () => {
    await lists()[0].answer(200, page("a"));
    act(() => {
      state.loadMore();
      state.loadMore();
    });
    expect(lists()).toHaveLength(2);
    await lists()[1].answer(200, { pets: [pet("a"), pet("b")], nextCursor: null });
    expect(shown()).toEqual(["a", "b"]);
    act(() => state.loadMore());
    expect(lists()).toHaveLength(2);
  });

  it("shows the count at once, takes the service's answer to the latest like only, and keeps a failed like", async () => {
    await lists()[0].answer(200, page("a"));
    const likes = () => calls.filter((c) => c.url.pathname.endsWith("/like"));
    act(() => state.toggleLike("a"));
    expect(state.list.pets[0].likes).toBe(1);
    expect(localStorage.getItem(likedKey)).toBe('["a"]');
    act(() => state.toggleLike("a"));
    expect(state.list.pets[0].likes).toBe(0);
    expect(likes().map((c) => c.body)).toEqual(['{"liked":true}', '{"liked":false}']);
    await likes()[1].answer(200, { likes: 4 });
    await likes()[0].answer(200, { likes: 5 });
    expect(state.list.pets[0].likes).toBe(4);

    act(() => state.toggleLike("a"));
    await likes()[2].answer(500, { error: "down" });
    expect(state.list.pets[0].likes).toBe(5);
    expect(state.liked.has("a")).toBe(true);
  });

  it("sends the slugs liked when “Liked by you” was chosen, and the new ones when it is chosen again", async () => {
    await lists()[0].answer(200, page("a", "b"));
    act(() => state.toggleLike("a"));
    act(() => state.setSort("mine"));
    expect(lists()[1].url.searchParams.get("slugs")).toBe("a");
    await lists()[1].answer(200, page("a"));
    act(() => state.toggleLike("b"));
    expect(lists()).toHaveLength(2);
    act(() => state.setSort("mine"));
    expect(lists()[2].url.searchParams.get("slugs")).toBe("a,b");
  });

  it("shows a failure as a sticky toast whose “Try again” loads the first page again; the toast goes with the page", async () => {
    await lists()[0].answer(200, page("a"));
    act(() => state.loadMore());
    await lists()[1].answer(503, { error: "The marketplace is resting." });
    expect(shown()).toEqual(["a"]);
    const toast = toastStore.toasts.find((t) => t.text === "The marketplace is resting.");
    expect(toast).toMatchObject({ kind: "error", action: { label: "Try again" } });
    // No further pages while the failure stands.
    act(() => state.loadMore());
    expect(lists()).toHaveLength(2);
    act(() => toast!.action!.run());
    expect(lists()[2].url.searchParams.get("cursor")).toBe("0");
    await lists()[2].answer(503, { error: "The marketplace is resting." });
    expect(toastStore.toasts.filter((t) => t.text === "The marketplace is resting.")).toHaveLength(1);
    act(() => render(null, root));
    expect(toastStore.toasts.filter((t) => t.text === "The marketplace is resting.")).toHaveLength(0);
  });
});

describe("starting previews once scrolling stops", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "requestAnimationFrame"] }));
  afterEach(() => vi.useRealTimers());

  it("waits for the scroll to settle, then starts a few per frame; a card that went away is skipped", async () => {
    const { whenScrollSettles, startsPerFrame } = await import("../../../pages/main/market/scroll-settle");
    const started: number[] = [];
    expect(startsPerFrame).toBe(2);
    whenScrollSettles(() => started.push(0));
    expect(started).toEqual([0]);

    document.dispatchEvent(new Event("scroll"));
    const cancels = [1, 2, 3, 4, 5, 6].map((n) => whenScrollSettles(() => started.push(n)));
    cancels[2]();
    await vi.advanceTimersByTimeAsync(100);
    document.dispatchEvent(new Event("scroll"));
    await vi.advanceTimersByTimeAsync(140);
    expect(started).toEqual([0]);
    // At 250 ms (150 ms after the last scroll) two start, then two per frame, in the order they asked.
    await vi.advanceTimersByTimeAsync(10);
    expect(started).toEqual([0, 1, 2]);
    vi.advanceTimersToNextFrame();
    expect(started).toEqual([0, 1, 2, 4, 5]);
    vi.advanceTimersToNextFrame();
    expect(started).toEqual([0, 1, 2, 4, 5, 6]);
  });
});
