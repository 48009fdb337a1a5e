import { siGoogle, siInstagram, siReddit, siTiktok, siX, siYoutube } from "simple-icons";

/** A brand's logo from simple-icons, drawn in the current text colour. */
function brand(icon: { path: string }) {
  return function BrandLogo() {
    return (
      <svg class="brand-logo" width={20} height={20} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
        <path d={icon.path} />
      </svg>
    );
  };
}

export const InstagramLogo = brand(siInstagram);
export const XLogo = brand(siX);
export const TiktokLogo = brand(siTiktok);
export const YoutubeLogo = brand(siYoutube);
export const RedditLogo = brand(siReddit);
export const GoogleLogo = brand(siGoogle);
