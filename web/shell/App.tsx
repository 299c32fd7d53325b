// Placeholder root until the application shell lands.
export function App() {
  return (
    <div className="flex h-full items-center justify-center">
      <h1 className="gradient-text font-serif text-4xl" data-testid="wordmark">
        Tidewright
      </h1>
    </div>
  );
}
