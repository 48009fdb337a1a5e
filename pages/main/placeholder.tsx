import { PageHead } from "./controls";
import type { PageId } from "./shell-context";

const heads: Record<Exclude<PageId, "pets" | "market" | "create">, { title: string; subtitle: string }> = {
  help: { title: "Help", subtitle: "Frequently asked questions and ways to reach us." },
  settings: { title: "Settings", subtitle: "Make Kivro yours." },
};

/** The head of a page that is not in this build yet, with a one-line note. */
export function PlaceholderPage({ page }: { page: Exclude<PageId, "pets" | "market" | "create"> }) {
  const head = heads[page];
  return (
    <div class={page === "settings" ? "page-content is-narrow" : "page-content"}>
      <PageHead title={head.title} subtitle={head.subtitle} />
      <p class="page-note">This page is coming in a later version of Kivro.</p>
    </div>
  );
}
