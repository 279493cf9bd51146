// An ASP.NET program that serves one route and asks itself for it: as many
// requests as the first argument says (1 when absent). The handler prints
// the wall-clock time (microseconds since 1970) of its first request, on the
// line where the debugger's breakpoint goes.
var builder = WebApplication.CreateSlimBuilder(args);
builder.Logging.ClearProviders();
builder.WebHost.UseUrls("http://127.0.0.1:0");
var app = builder.Build();
int requests = args.Length > 0 ? int.Parse(args[0]) : 1;
int served = 0;
app.MapGet("/", () =>
{
    long micros = (DateTime.UtcNow.Ticks - DateTime.UnixEpoch.Ticks) / 10;  // bench: handler
    if (served++ == 0) Console.WriteLine("reached " + micros);
    return "ok";
});
await app.StartAsync();
string url = app.Urls.First();
using var http = new HttpClient();
for (int i = 0; i < requests; i++) await http.GetStringAsync(url);
await app.StopAsync();
