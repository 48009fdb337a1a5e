import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { app, invoke, listen } from "../shared/host";

interface PetRecord {
  id: string;
  name: string;
}

function App() {
  const [version, setVersion] = useState("");
  const [pets, setPets] = useState<PetRecord[] | string>([]);
  useEffect(() => {
    app.version().then(setVersion, () => setVersion("?"));
    const load = () => invoke<PetRecord[]>("list_pets").then(setPets, (error: string) => setPets(error));
    load();
    return listen("pets-changed", load);
  }, []);
  return (
    <main>
      <h1>Kivro {version}</h1>
      {typeof pets === "string" ? <p role="alert">{pets}</p> : <ul>{pets.map((p) => <li key={p.id}>{p.name}</li>)}</ul>}
    </main>
  );
}

render(<App />, document.getElementById("app")!);
