// Deployed entry of the AI proxy (a Deno function of the backend project). The backend's own
// Messages API key is a secret of the project, never sent to clients.
import { createClient } from "npm:@supabase/supabase-js@2";
import { handleAiProxy } from "./handler.mjs";

const supabase = createClient(Deno.env.get("SUPABASE_URL")!, Deno.env.get("SUPABASE_ANON_KEY")!, {
  auth: { persistSession: false, autoRefreshToken: false },
});

Deno.serve((request: Request) =>
  handleAiProxy(request, {
    async verifyUser(token: string) {
      const { data, error } = await supabase.auth.getUser(token);
      return error || !data.user ? null : data.user;
    },
    apiKey: Deno.env.get("ANTHROPIC_API_KEY") ?? "",
    baseUrl: "https://api.anthropic.com",
    fetch,
  }),
);
