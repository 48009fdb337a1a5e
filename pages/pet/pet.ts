import { invoke, windowLabel } from "../shared/host";

const id = new URLSearchParams(location.search).get("id") ?? windowLabel.replace(/^pet-/, "");
invoke("get_pet", { id }).catch((error: string) => console.error("[pet] could not start", error));
