// Deployed entry of the AI proxy (a Deno function of the backend project). The backend's own
// Messages API key and the service-role key are secrets of the project, never sent to clients
// and never logged.
import { createClient } from "npm:@supabase/supabase-js@2";
import { handleAiProxy } from "./handler.mjs";

const url = Deno.env.get("SUPABASE_URL")!;
const options = { auth: { persistSession: false, autoRefreshToken: false } };
const supabase = createClient(url, Deno.env.get("SUPABASE_ANON_KEY")!, options);
// Only the service role may run take_ai_call. Without its key every call is refused (503).
const serviceKey = Deno.env.get("SUPABASE_SERVICE_ROLE_KEY") ?? "";
const service = serviceKey ? createClient(url, serviceKey, options) : null;

Deno.serve((request: Request) =>
  handleAiProxy(request, {
    async verifyUser(token: string) {
      const { data, error } = await supabase.auth.getUser(token);
      return error || !data.user ? null : data.user;
    },
    async takeCall(userId: string) {
      if (!service) throw new Error("The quota cannot be checked");
      const { data, error } = await service.rpc("take_ai_call", { user_id: userId });
      if (error) throw new Error("The quota check failed");
      return data === true;
    },
    apiKey: Deno.env.get("ANTHROPIC_API_KEY") ?? "",
    baseUrl: "https://api.anthropic.com",
    fetch,
  }),
);
