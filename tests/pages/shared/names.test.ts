// @vitest-environment node
// The fields' limits against the ones the host and the service compile in: a change to either shows here.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { expect, it } from "vitest";
import * as names from "../../../pages/shared/names";

it("has the limits of common/pet_format/names.h", () => {
  const header = readFileSync(resolve(import.meta.dirname, "../../../common/pet_format/names.h"), "utf8");
  const value = (name: string) => Number(header.match(new RegExp(`constexpr std::size_t ${name} = (\\d+);`))?.[1]);
  expect({ ...names }).toEqual({
    maxNameLength: value("max_name_code_points"),
    maxDescriptionLength: value("max_description_code_points"),
  });
  expect(names.maxNameLength).toBe(40);
});
