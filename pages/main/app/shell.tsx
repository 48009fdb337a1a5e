import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { quitApp, takePendingPet } from "../../shared/commands";
import { listen } from "../../shared/host";
import { errorText } from "../ui/errors";
import { Icon, type IconId } from "../ui/icon";
import { CreatePet } from "../create/create-pet";
import { useJobTracker } from "../jobs/use-tracker";
import { Marketplace } from "../market/marketplace";
import { HelpPage } from "../help/help-page";
import { MyPets } from "../pets/my-pets";
import { SettingsPage } from "../settings/settings-page";
import { NavigationContext, pageLabels, type PageId, type ShellServices } from "./shell-context";
import { toast } from "../ui/toast-store";
import { useTrayShown } from "./tray";
import "./shell.css";

const minSidebarWidth = 160;
const maxSidebarWidth = 300;
const initialSidebarWidth = 180;

interface NavItemProps {
  id: PageId;
  icon: IconId;
  iconSize: number;
  current: PageId;
  onChoose: (id: PageId) => void;
  count?: number;
}

function NavItem({ id, icon, iconSize, current, onChoose, count }: NavItemProps) {
  const active = id === current;
  return (
    <button
      type="button"
      data-tab={id}
      class={`nav-item nav-${id}${active ? " is-active" : ""}`}
      aria-current={active ? "page" : undefined}
      onClick={() => onChoose(id)}
    >
      <span class="nav-icon">
        <Icon name={icon} size={iconSize} />
      </span>
      <span class="nav-label">{pageLabels[id]}</span>
      {count ? (
        <span class="nav-count" aria-label={`${count} making`}>
          {count}
        </span>
      ) : null}
    </button>
  );
}

/** The sidebar's resize handle: drags the width between 160 and 300 px. */
function useSidebarResize(width: number, setWidth: (w: number) => void) {
  const widthRef = useRef(width);
  widthRef.current = width;
  const stopRef = useRef<(() => void) | null>(null);
  useEffect(() => () => stopRef.current?.(), []);
  return (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = widthRef.current;
    const root = document.documentElement;
    const previousCursor = root.style.cursor;
    const previousSelect = root.style.userSelect;
    root.style.cursor = "col-resize";
    root.style.userSelect = "none";
    const onMove = (move: MouseEvent) =>
      setWidth(Math.min(maxSidebarWidth, Math.max(minSidebarWidth, startWidth + move.clientX - startX)));
    const stop = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", stop);
      root.style.cursor = previousCursor;
      root.style.userSelect = previousSelect;
      stopRef.current = null;
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", stop);
    stopRef.current = stop;
  };
}

/** Ends the app, as the tray's Quit does; for desktops where no tray shows the icon. */
function QuitItem() {
  const quit = () => quitApp().catch((error: unknown) => toast.error(errorText(error)));
  return (
    <button type="button" class="nav-item nav-quit" onClick={() => void quit()}>
      <span class="nav-icon">
        <Icon name="dismiss" size={13} />
      </span>
      <span class="nav-label">Quit Kivro</span>
    </button>
  );
}

/** The management interface: drag strip, sidebar and the current page. */
export function Shell({ services }: { services: ShellServices }) {
  const [page, setPage] = useState<PageId>("pets");
  const [remount, setRemount] = useState(0);
  const [pendingPet, setPendingPet] = useState<string | null>(null);
  const [width, setWidth] = useState(initialSidebarWidth);
  const pageRef = useRef(page);
  pageRef.current = page;
  // The job tracker lives here, not in Create Pet, so that jobs are followed whichever page is shown.
  const jobs = useJobTracker();

  const choose = useCallback((id: PageId) => {
    if (id === pageRef.current) setRemount((n) => n + 1);
    setPendingPet(null);
    setPage(id);
  }, []);

  const openPet = useCallback((id: unknown) => {
    if (typeof id !== "string" || id === "") return;
    setPendingPet(id);
    setPage("pets");
    setRemount((n) => n + 1);
  }, []);

  useEffect(() => {
    let alive = true;
    const stop = listen<string>("open-pet", openPet, { ownWindowOnly: true });
    takePendingPet().then(
      (id) => alive && openPet(id),
      () => undefined,
    );
    return () => {
      alive = false;
      stop();
    };
  }, [openPet]);

  const navigation = useMemo(() => ({ navigate: (id: PageId) => setPage(id) }), []);
  const startResize = useSidebarResize(width, setWidth);
  const trayShown = useTrayShown();

  // Every page opens at its top, not where the page before it was scrolled to.
  const pageArea = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (pageArea.current) pageArea.current.scrollTop = 0;
  }, [page, remount]);

  let content;
  if (page === "pets") content = <MyPets key={`pets-${remount}`} pendingPetId={pendingPet} />;
  else if (page === "market") content = <Marketplace key={`market-${remount}`} />;
  else if (page === "create") content = <CreatePet tracking={jobs} />;
  else if (page === "help") content = <HelpPage />;
  else content = <SettingsPage />;

  return (
    <NavigationContext.Provider value={navigation}>
      <div class="shell">
        <div class="drag-strip" data-drag-region />
        <aside class="sidebar" style={{ width: `${width}px` }}>
          <div class="sidebar-logo" data-drag-region>
            <img src="/logo.png" alt="" width={32} height={32} />
            <span class="sidebar-name">Kivro</span>
          </div>
          <nav class="nav" aria-label="Pages">
            <NavItem id="pets" icon="animal-paw-print" iconSize={13} current={page} onChoose={choose} />
            <NavItem id="market" icon="building-shop" iconSize={14} current={page} onChoose={choose} />
            <NavItem id="create" icon="sparkle" iconSize={14} current={page} onChoose={choose} count={jobs.working} />
          </nav>
          <div class="sidebar-bottom">
            {services.updateReady ? (
              <button type="button" class="nav-item nav-update" onClick={services.restartToUpdate}>
                <span class="nav-icon">
                  <Icon name="download" size={12} />
                </span>
                <span class="nav-label">Update app</span>
              </button>
            ) : null}
            <div class="sidebar-hair" />
            <NavItem id="help" icon="question-circle" iconSize={15} current={page} onChoose={choose} />
            <NavItem id="settings" icon="settings" iconSize={14} current={page} onChoose={choose} />
            {trayShown ? null : <QuitItem />}
          </div>
          <div class="sidebar-resize" onMouseDown={startResize} aria-hidden="true" />
        </aside>
        <main class="page" ref={pageArea}>
          {content}
        </main>
      </div>
    </NavigationContext.Provider>
  );
}
