// The maker's support address: the build passes its ORVEK_SUPPORT_EMAIL setting; a page
// built on its own (or under test) gets the same default.
export const kSupportEmail: string = import.meta.env.VITE_ORVEK_SUPPORT_EMAIL || "support@orvekchat.app";
