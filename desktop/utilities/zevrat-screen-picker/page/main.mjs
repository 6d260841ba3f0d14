// The page's entry: one root, rendered once the document is there.
import { mount } from "./views.mjs";

mount();
