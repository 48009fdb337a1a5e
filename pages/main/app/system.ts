// Which desktop system the app runs on, for texts that name its keys and places (the menu bar, the tray).

export type SystemKind = "mac" | "windows" | "linux";

/** The system, judged by the platform name the web view reports ("MacIntel", "Win32", "Linux x86_64"). */
export function systemKind(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): SystemKind {
  if (platform.includes("Mac")) return "mac";
  if (platform.startsWith("Win")) return "windows";
  return "linux";
}

/** Settings' hint on emoji in messages: the system's own emoji picker, where it has one everybody can reach. */
export function emojiHint(system: SystemKind): string {
  if (system === "mac") return "Press Control + Command + Space to add an emoji.";
  if (system === "windows") return "Press Windows + . to add an emoji.";
  return "Paste an emoji in to add one.";
}

/** Help's answer on quitting: where the Quit item is, on this system and with a tray shown or not. */
export function quitAnswer(system: SystemKind, trayShown: boolean): string {
  const keeps = "Closing the window keeps your pets out.";
  if (system === "mac") return `${keeps} To quit completely, click the paw in the menu bar and choose Quit Kivro.`;
  if (!trayShown) return `${keeps} To quit completely, choose Quit Kivro at the bottom of the sidebar.`;
  const tray = system === "windows" ? "the notification area of the taskbar" : "the system tray";
  return `${keeps} To quit completely, click Kivro's paw icon in ${tray} and choose Quit Kivro.`;
}
