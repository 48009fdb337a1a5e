import { useEffect, useState } from "preact/hooks";
import { Icon, type IconId } from "./icon";
import { toastStore, type Toast, type ToastKind } from "./toast-store";
import "./toasts.css";

const kindIcon: Record<ToastKind, IconId> = { success: "checkmark", error: "warning", info: "info" };

function ToastItem({ toast }: { toast: Toast }) {
  return (
    <div class={`toast toast-${toast.kind}`} role={toast.kind === "error" ? "alert" : "status"}>
      <span class="toast-icon">
        <Icon name={kindIcon[toast.kind]} size={12} />
      </span>
      <span class="toast-text">{toast.text}</span>
      {toast.action ? (
        <button
          type="button"
          class="toast-action"
          onClick={() => {
            toastStore.dismiss(toast.id);
            toast.action!.run();
          }}
        >
          {toast.action.label}
        </button>
      ) : null}
      <button type="button" class="toast-close" aria-label="Dismiss" onClick={() => toastStore.dismiss(toast.id)}>
        <Icon name="dismiss" size={11} />
      </button>
    </div>
  );
}

/** The toast list, fixed at the bottom centre of the window, newest last. */
export function Toasts() {
  const [toasts, setToasts] = useState(toastStore.toasts);
  useEffect(() => toastStore.subscribe(setToasts), []);
  return (
    <div class="toasts">
      {toasts.map((t) => (
        <ToastItem key={t.id} toast={t} />
      ))}
    </div>
  );
}
