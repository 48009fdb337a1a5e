import { cloneElement, type VNode } from "preact";
import { useEffect, useId, useRef, useState } from "preact/hooks";
import "./tip.css";

// Tooltips of the main window are drawn by the page, never left to the web view's native `title` tooltips: a native
// tooltip belongs to the window, not to the element, and WebKitGTK leaves it on screen when the control under the
// pointer goes away (a "Use Settings" button that removes itself, a card replaced by its details). A drawn tip is
// part of its control's component, so it cannot outlive it.

export const tipDelayMs = 500;
const edge = 6;
const gap = 6;

interface TipProps {
  /** The explanation; also the control's accessible description unless it only repeats the control's name. */
  text: string;
  /** One element: the control the tip explains. */
  children: VNode<any>;
  /** Lays the wrapper out as a block (for a control that fills its row). */
  block?: boolean;
}

/** Whether the control's own name (its aria-label or its text) already says what the tip says. */
function repeatsName(child: VNode<any>, text: string): boolean {
  const props = child.props as { "aria-label"?: unknown; children?: unknown };
  const name = typeof props["aria-label"] === "string" ? props["aria-label"] : props.children;
  return typeof name === "string" && name.toLowerCase().includes(text.toLowerCase());
}

function showsFocusRing(element: EventTarget | null): boolean {
  try {
    return element instanceof Element && element.matches(":focus-visible");
  } catch {
    return false;
  }
}

function place(bubble: HTMLElement, anchor: DOMRect): void {
  const width = bubble.offsetWidth;
  const height = bubble.offsetHeight;
  const left = Math.min(Math.max(edge, anchor.left + anchor.width / 2 - width / 2), innerWidth - width - edge);
  const below = anchor.bottom + gap;
  const top = below + height + edge <= innerHeight ? below : Math.max(edge, anchor.top - gap - height);
  bubble.style.left = `${Math.round(left)}px`;
  bubble.style.top = `${Math.round(top)}px`;
}

/**
 * A control with a short explanation shown under it after the pointer rests on it, or while it has keyboard focus.
 * The tip goes away on leaving, pressing, scrolling, any key, the window losing focus, and with the control itself.
 * A disabled control still shows its tip (the wrapper takes the pointer for it).
 */
export function Tip({ text, children, block }: TipProps) {
  const id = useId();
  const host = useRef<HTMLSpanElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const [shown, setShown] = useState(false);

  const hide = () => {
    clearTimeout(timer.current);
    setShown(false);
  };

  // Listened to directly: the pointer and focus events are named differently across engines' `on…` properties.
  useEffect(() => {
    const element = host.current;
    if (!element) return;
    const showSoon = () => {
      clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        const control = element.firstElementChild;
        // A tip that only repeats visible text is for text cut off with an ellipsis.
        if (control instanceof HTMLElement && control.textContent?.trim() === text && control.scrollWidth <= control.clientWidth) return;
        setShown(true);
      }, tipDelayMs);
    };
    const onFocus = (event: Event) => showsFocusRing(event.target) && showSoon();
    // The wrapper is only ever the target when its control is disabled (the control takes no pointer then): the
    // click ends here, as it would on the disabled control, and reaches no clickable card around it.
    const onClick = (event: Event) => {
      if (event.target !== element) return;
      event.stopPropagation();
      event.preventDefault();
    };
    const handlers: Array<[string, (event: Event) => void]> = [
      ["pointerenter", showSoon],
      ["pointerleave", hide],
      ["pointerdown", hide],
      ["focusin", onFocus],
      ["focusout", hide],
      ["click", onClick],
    ];
    for (const [name, handler] of handlers) element.addEventListener(name, handler);
    return () => {
      clearTimeout(timer.current);
      for (const [name, handler] of handlers) element.removeEventListener(name, handler);
    };
  }, [text]);

  useEffect(() => {
    const anchor = host.current;
    if (!shown || !anchor) return;
    const bubble = document.createElement("div");
    bubble.className = "tip";
    bubble.setAttribute("aria-hidden", "true");
    bubble.textContent = text;
    document.body.append(bubble);
    place(bubble, anchor.getBoundingClientRect());
    window.addEventListener("blur", hide);
    window.addEventListener("scroll", hide, { capture: true, passive: true });
    window.addEventListener("keydown", hide, { capture: true });
    return () => {
      bubble.remove();
      window.removeEventListener("blur", hide);
      window.removeEventListener("scroll", hide, { capture: true });
      window.removeEventListener("keydown", hide, { capture: true });
    };
  }, [shown, text]);

  const described = !repeatsName(children, text);
  return (
    <span ref={host} class={block ? "tip-host is-block" : "tip-host"}>
      {described ? cloneElement(children, { "aria-describedby": id }) : children}
      {described ? (
        <span id={id} hidden>
          {text}
        </span>
      ) : null}
    </span>
  );
}
