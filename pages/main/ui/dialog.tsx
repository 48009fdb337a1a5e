import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import "./dialog.css";

const focusableSelector =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter((e) => !e.hasAttribute("hidden"));
}

interface ModalProps {
  /** Id of the element naming the dialog (its title). */
  labelledBy: string;
  describedBy?: string;
  wide?: boolean;
  onClose: () => void;
  children: ComponentChildren;
}

/**
 * A modal dialog: a backdrop over the window that closes the dialog when clicked, and a panel that keeps focus
 * inside itself while open, closes on Escape and gives focus back to where it was when it closes. The element
 * marked `data-autofocus` (else the first focusable one) gets focus on opening.
 */
export function Modal({ labelledBy, describedBy, wide, onClose, children }: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // Taken while the dialog first renders, before anything can move focus: the control that opened it.
  const [previous] = useState(() => document.activeElement as HTMLElement | null);

  useLayoutEffect(() => {
    const root = panel.current!;
    const first = root.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(root)[0] ?? root;
    first.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        close.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusables(root);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const index = items.indexOf(document.activeElement as HTMLElement);
      if (event.shiftKey && index <= 0) {
        event.preventDefault();
        items[items.length - 1].focus();
      } else if (!event.shiftKey && (index === -1 || index === items.length - 1)) {
        event.preventDefault();
        items[0].focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      if (previous && previous.isConnected) previous.focus();
    };
  }, []);

  return (
    <div class="modal-backdrop" onClick={() => close.current()}>
      <div
        ref={panel}
        class={wide ? "modal modal-wide" : "modal"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

interface ConfirmProps {
  title: string;
  text: string;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
}

let confirmIds = 0;

/** A confirmation: title, text, "Cancel" and a red confirming button (last). */
export function ConfirmDialog({ title, text, confirmLabel, onConfirm, onCancel }: ConfirmProps) {
  const id = useRef(`confirm-${++confirmIds}`).current;
  return (
    <Modal labelledBy={`${id}-title`} describedBy={`${id}-text`} onClose={onCancel}>
      <h2 class="modal-title" id={`${id}-title`}>
        {title}
      </h2>
      <p class="modal-text" id={`${id}-text`}>
        {text}
      </p>
      <div class="modal-actions">
        <button type="button" class="btn" onClick={onCancel} data-autofocus>
          Cancel
        </button>
        <button type="button" class="btn btn-red" onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </Modal>
  );
}
