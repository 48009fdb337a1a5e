import type { ComponentChildren } from "preact";
import { openLink } from "../../shared/commands";
import { config } from "../../shared/host";
import { XLogo } from "../ui/brands";
import { PageHead, SectionTitle } from "../ui/controls";
import { Icon, type IconId } from "../ui/icon";
import { quitAnswer, type SystemKind, systemKind } from "../app/system";
import { useTrayShown } from "../app/tray";
import "./help.css";

const moves: { icon: IconId; action: string; result: string }[] = [
  { icon: "cursor-click", action: "Click", result: "Waves hello" },
  { icon: "cursor", action: "Pet it (rub the cursor back and forth)", result: "Gets happy" },
  { icon: "hand-grab", action: "Drag", result: "You carry it around" },
  { icon: "arrow-down", action: "Drop", result: "Falls and lands" },
  { icon: "weather-moon", action: "Step away", result: "Naps after 5 min idle" },
];

/** An answer is a text, or one that depends on the system and on whether a tray shows Kivro's icon. */
const faq: { question: string; answer: string | ((system: SystemKind, trayShown: boolean) => string) }[] = [
  {
    question: "How do I make a pet?",
    answer:
      "Open Create Pet, add a photo (upload one or use your camera), give it a name and a few words about it, and press Create pet. Kivro draws it in seconds and it lands in My Pets when it's done.",
  },
  {
    question: "What photo works best?",
    answer:
      "One cat, dog, other pet, or person in good light. Just the face or the full body both work. Busy backgrounds are fine; Kivro only draws the main subject.",
  },
  {
    question: "Can I use the app while a pet is being made?",
    answer: "Yes. Switch pages or close the window; the pet keeps being made and saves to My Pets on its own.",
  },
  {
    question: "How do I put a pet on my desktop?",
    answer: "In My Pets, press Apply on a pet. Press Remove to take it off. You can have several out at once.",
  },
  {
    question: "How do I quit Kivro?",
    answer: quitAnswer,
  },
  {
    question: "My pet looks a bit off.",
    answer:
      "Kivro draws each pet as a character from your words and the photo's colours. Say more in the description (the breed, its colours and markings, a collar) and make it again: the words count most.",
  },
];

/** What the app carries of others' work, with its licence (the package's copyright file lists the same). */
const parts: { name: string; what: string; licence: string }[] = [
  { name: "Preact", what: "the pages' interface library", licence: "MIT" },
  { name: "Archivo Black and Space Grotesk", what: "the fonts (through Fontsource)", licence: "SIL Open Font License 1.1" },
  { name: "Simple Icons", what: "the brand icons (the brands are their owners' trademarks)", licence: "CC0 1.0" },
  { name: "JSON for Modern C++", what: "JSON reading and writing", licence: "MIT" },
];

/** The support links: the build's own web site, support address and profile on X. */
function supportLinks(): { icon: ComponentChildren; text: string; url: string }[] {
  const support = config().support;
  const links: { icon: ComponentChildren; text: string; url: string }[] = [];
  if (support?.website) {
    let host = support.website;
    try {
      host = new URL(support.website).host;
    } catch {
      // shown as given
    }
    links.push({ icon: <Icon name="globe" size={14} />, text: host, url: support.website });
  }
  if (support?.email) links.push({ icon: <Icon name="mail" size={14} />, text: support.email, url: `mailto:${support.email}` });
  if (support?.x) {
    const handle = support.x.replace(/\/+$/, "").split("/").pop() ?? "";
    links.push({ icon: <XLogo />, text: `@${handle} on X`, url: support.x });
  }
  return links;
}

/** Help: what the pets do, the common questions and the ways to reach us. */
export function HelpPage() {
  const trayShown = useTrayShown();
  const system = systemKind();
  return (
    <div class="page-content help">
      <PageHead title="Help" subtitle="Frequently asked questions and ways to reach us." />

      <section class="section" aria-labelledby="help-moves">
        <SectionTitle id="help-moves">Playing with your pet</SectionTitle>
        <ul class="help-moves">
          {moves.map((move) => (
            <li key={move.action} class="card help-move">
              <span class="help-move-icon">
                <Icon name={move.icon} size={15} />
              </span>
              <span class="help-move-action">{move.action}</span>
              <span class="help-move-result">{move.result}</span>
            </li>
          ))}
        </ul>
      </section>

      <section class="section" aria-labelledby="help-faq">
        <SectionTitle id="help-faq">FAQ</SectionTitle>
        <dl class="card help-faq">
          {faq.map((entry) => (
            <div key={entry.question} class="help-faq-entry">
              <dt class="help-question">{entry.question}</dt>
              <dd class="help-answer">
                {typeof entry.answer === "string" ? entry.answer : entry.answer(system, trayShown)}
              </dd>
            </div>
          ))}
        </dl>
      </section>

      <section class="section" aria-labelledby="help-support">
        <SectionTitle id="help-support">Support</SectionTitle>
        <div class="card list help-links">
          {supportLinks().map((link) => (
            <button
              key={link.url}
              type="button"
              class="help-link"
              onClick={() => void openLink(link.url).catch(() => undefined)}
            >
              <span class="help-link-icon">{link.icon}</span>
              <span class="help-link-text">{link.text}</span>
              <Icon name="arrow-right" size={10} />
            </button>
          ))}
        </div>
      </section>

      <section class="section" aria-labelledby="help-about">
        <SectionTitle id="help-about">About</SectionTitle>
        <div class="card help-about">
          <p class="help-about-text">
            Kivro {config().version} is free software under the MIT License. It includes:
          </p>
          <ul class="help-about-parts">
            {parts.map((part) => (
              <li key={part.name}>
                <strong>{part.name}</strong>, {part.what}: {part.licence}
              </li>
            ))}
          </ul>
        </div>
      </section>
    </div>
  );
}
