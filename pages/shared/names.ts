// The longest name and description a pet may have, the limits of common/pet_format/names.h. The host and the
// service count code points; the fields count UTF-16 units, which is never more lenient.
export const maxNameLength = 40;
export const maxDescriptionLength = 400;
