import { useRef, useState } from "preact/hooks";
import { Icon } from "../ui/icon";
import { Tip } from "../ui/tip";
import { mayBePhoto } from "./photo";

interface PhotoSlotProps {
  /** The prepared photo, with the address of its preview (null for a photo the web view cannot show); null while
   * there is no photo. */
  photo: { preview: string | null } | null;
  preparing: boolean;
  mac: boolean;
  /** A file chosen or dropped. */
  onFile: (file: File) => void;
  /** Files were dropped, none of them an image. */
  onFileRefused: () => void;
  /** Files were dropped on the slot (before `onFile` or `onFileRefused`). */
  onDropped: () => void;
  onCamera: () => void;
  onRemove: () => void;
}

const carriesFiles = (event: DragEvent) => [...(event.dataTransfer?.types ?? [])].includes("Files");

/** Where the photo goes: a drop area with Upload and Camera, or the photo itself with its buttons. */
export function PhotoSlot({ photo, preparing, mac, onFile, onFileRefused, onDropped, onCamera, onRemove }: PhotoSlotProps) {
  const chooser = useRef<HTMLInputElement>(null);
  const [over, setOver] = useState(false);

  const onDragOver = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
    setOver(true);
  };
  const onDragLeave = (event: DragEvent) => {
    // Moving onto a child of the slot is not leaving it.
    const to = event.relatedTarget;
    if (to instanceof Node && (event.currentTarget as Node).contains(to)) return;
    setOver(false);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setOver(false);
    onDropped();
    const file = [...(event.dataTransfer?.files ?? [])].find(mayBePhoto);
    if (file) onFile(file);
    else onFileRefused();
  };

  const upload = (
    <button type="button" class="btn btn-sm" onClick={() => chooser.current?.click()}>
      <Icon name="upload" size={10} /> Upload
    </button>
  );
  const input = (
    <input
      ref={chooser}
      type="file"
      accept="image/*"
      hidden
      onChange={(event) => {
        const file = event.currentTarget.files?.[0];
        // Reset, so that choosing the same file again is a change too.
        event.currentTarget.value = "";
        if (file) onFile(file);
      }}
    />
  );
  const dropHandlers = { onDragEnter: onDragOver, onDragOver, onDragLeave, onDrop };

  if (photo) {
    return (
      <div class={over ? "photo-slot has-photo is-over" : "photo-slot has-photo"} {...dropHandlers}>
        {photo.preview ? (
          <img class="photo-slot-image" src={photo.preview} alt="Your photo" />
        ) : (
          <div class="photo-slot-unseen" role="img" aria-label="Your photo">
            <Icon name="checkmark" size={18} />
            <span>Photo added</span>
            <span class="photo-slot-unseen-hint">Kivro can't show a preview of this one, but it can use it.</span>
          </div>
        )}
        <div class="photo-slot-bar">
          {upload}
          <Tip text="Retake with camera">
            <button type="button" class="btn btn-sm btn-icon" aria-label="Retake with camera" onClick={onCamera}>
              <Icon name="camera" size={11} />
            </button>
          </Tip>
          <span class="photo-slot-gap" />
          <Tip text="Remove photo">
            <button type="button" class="btn btn-sm btn-icon" aria-label="Remove photo" onClick={onRemove}>
              <Icon name="dismiss" size={10} />
            </button>
          </Tip>
        </div>
        {input}
      </div>
    );
  }

  const title = preparing ? "Getting your photo ready…" : over ? "Drop it!" : "Add a photo";
  return (
    <div class={over ? "photo-slot photo-drop is-over" : "photo-slot photo-drop"} {...dropHandlers}>
      <p class="photo-drop-title" aria-live="polite">
        {title}
      </p>
      <div class="photo-drop-buttons">
        {upload}
        <button type="button" class="btn btn-sm" onClick={onCamera}>
          <Icon name="camera" size={10} /> Camera
        </button>
      </div>
      <p class="photo-drop-hint">or drop it here, or paste with {mac ? "⌘V" : "Ctrl+V"}</p>
      <ul class="photo-tips">
        <li>One pet or person</li>
        <li>Face or full body</li>
        <li>Good light</li>
      </ul>
      {input}
    </div>
  );
}
