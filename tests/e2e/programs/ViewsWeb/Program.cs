// A minimal API whose handler holds what every ASP.NET handler holds: the
// context, its request, the query's values and the caller's address. The
// test asks for /widgets?q=widgets with the urls it gives (--urls).
var builder = WebApplication.CreateSlimBuilder(args);
builder.Logging.ClearProviders();
var app = builder.Build();
app.MapGet("/widgets", (HttpContext ctx) =>
{
    var request = ctx.Request;
    var query = request.Query["q"];
    var remote = ctx.Connection.RemoteIpAddress;
    return "found " + query + " for " + remote;  // @handler
});
app.Lifetime.ApplicationStarted.Register(() => Console.WriteLine("listening"));
app.Run();
