const defaultDescription = "A desktop pet.";

/** Empty, or only the placeholder every new pet gets: neither shown nor put into the edit form. */
export function descriptionMissing(description: string | undefined | null): boolean {
  const trimmed = (description ?? "").trim();
  return trimmed === "" || trimmed === defaultDescription;
}
